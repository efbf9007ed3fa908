/*
 * Turns usage summaries, events and generation runs into read-only widgets. Each view converts its
 * model into lists of label, shown value and optional exact value, and hands them to metric
 * sections, which make one painted tile per entry and arrange the tiles in a grid. The grid picks
 * its columns from the width and text scale, asks the tiles for their heights and places them on
 * resize. A view is filled once, in its constructor; attempt details are built by a callback given
 * to their expansion tile. An overflowed figure is replaced by a fixed text on the way from model
 * to list.
 */
#include "features/usage/usage_views.h"

#include "features/usage/usage_expansion_tile.h"
#include "features/usage/usage_formatters.h"
#include "features/usage/usage_glyphs.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/column_layout.h"
#include "widgets/display_preferences.h"
#include "widgets/divider.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>
#include <QVBoxLayout>

namespace ovrel {
namespace {

QString overflowText()
{
    return usage_texts::overflowed();
}

// Tiles read as one piece of text.
QAccessibleInterface *usageAccessibleFactory(const QString &, QObject *object)
{
    // The tile paints its text itself, so a screen reader has just the accessible name set in the
    // tile's constructor to go by.
    if (auto *tile = qobject_cast<UsageMetricTile *>(object))
        return new QAccessibleWidget(tile, QAccessible::StaticText);
    // Null means this factory does not handle the object, and Qt goes on to its other ones.
    return nullptr;
}

void installAccessibleFactory()
{
    // The static's initializer runs once, on the first call, so a later tile does not install the
    // factory a second time.
    static const bool installed = [] {
        QAccessible::installFactory(usageAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// heightForWidth and paintEvent of the tile both use these paddings and the text gap. Changing a
// value here keeps them in step; changing just one of the methods would cut the text off or leave
// a hole.
constexpr int kTilePaddingX = 14;
constexpr int kTilePaddingY = 12;
constexpr int kTileTextGap = 3;
// One pixel between tiles, across and down. The tiles fill their own area and the grid paints
// nothing, so what lies behind shows through as a thin line.
constexpr int kGap = 1;

// The label's lines: at most two, the second cut with an ellipsis.
QStringList labelLines(const QString &label, const QFont &font, int width)
{
    QStringList lines;
    // Without room there are no lines; a non-positive width can come from paintEvent when the tile
    // is narrower than its padding.
    if (width <= 0)
        return lines;
    QTextLayout layout(label, font);
    QTextOption option;
    // Breaks inside a word when the word alone is wider than the line, so a long label without
    // spaces still wraps.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // One line is stored already, so this is the second and last. It takes the whole rest of
        // the label, not just what fits: a label that needs three lines shows its first line as
        // wrapped, then the remainder cut to the width. A remainder that fits stays unchanged.
        if (lines.size() == 1) {
            const QString rest = label.mid(line.textStart());
            lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(label.mid(line.textStart(), line.textLength()));
    }
    // Reached from both exits of the loop, since beginLayout needs its matching endLayout.
    layout.endLayout();
    return lines;
}

// Lays out the tiles of a section in rows, as wide as usageMetricTileWidths says.
class MetricGrid : public QWidget
{
public:
    explicit MetricGrid(QWidget *parent = nullptr) : QWidget(parent)
    {
        // The height depends on how many columns fit, so the policy tells the parent layout to ask
        // heightForWidth instead of relying on the size hint.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The grid becomes the tile's owner but does not place it: geometry is set in resizeEvent.
    // Tiles are therefore added before the grid gets its size, as the section's constructor does.
    void addTile(UsageMetricTile *tile)
    {
        tile->setParent(this);
        m_tiles.append(tile);
    }
    int columnsFor(int width) const
    {
        // The text scale is read on each call, so the next measurement follows a changed
        // preference.
        return usageMetricColumns(displayPreferences().textScaleFactor(), width);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    // At normal text scale the hint is measured with two columns at 480 and the minimum with one
    // at 120.
    QSize sizeHint() const override { return QSize(480, heightForWidth(480)); }
    QSize minimumSizeHint() const override { return QSize(120, heightForWidth(120)); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place(width(), true);
    }

private:
    // Measures and, with apply set, also positions the tiles. Sharing one routine keeps the height
    // promised by heightForWidth equal to the one resizeEvent uses. Five tiles in two columns make
    // rows of two, two and one.
    int place(int width, bool apply) const
    {
        const int columns = columnsFor(width);
        const QList<int> widths = usageMetricTileWidths(columns, width);
        int y = 0;
        // The step has to be at least 1 for the loop to end; usageMetricColumns returns 1 to 3.
        for (qsizetype start = 0; start < m_tiles.size(); start += columns) {
            int rowHeight = 0;
            // The tallest tile sets the row's height, so this pass has to finish before any tile
            // of the row is placed. The last row may hold fewer tiles than there are columns.
            for (qsizetype i = start; i < qMin(start + columns, m_tiles.size()); ++i)
                rowHeight = qMax(rowHeight, m_tiles[i]->heightForWidth(widths[i - start]));
            int x = 0;
            for (qsizetype i = start; i < qMin(start + columns, m_tiles.size()); ++i) {
                const int w = widths[i - start];
                if (apply)
                    m_tiles[i]->setGeometry(x, y, w, rowHeight);
                x += w + kGap;
            }
            y += rowHeight + kGap;
        }
        // y has run one gap past the last row. Rows of 80 and 90 end at 81 + 91 = 172, which gives
        // 171. An empty grid would give -1 and is raised to 0.
        return qMax(0, y - kGap);
    }

    QList<UsageMetricTile *> m_tiles;
};

QList<UsageMetricData> withOverflow(const QSet<QString> &names, const QString &name, const QString &label,
                                    std::optional<qint64> count)
{
    // The overflow mark wins over a count, even when one is present, and is also used as the exact
    // value so that screen readers get the same text.
    if (names.contains(name))
        return {{label, overflowText(), overflowText()}};
    return {{label, formatUsageCount(count), formatUsageExactCount(count)}};
}

UsageMetricData countRow(const QString &label, std::optional<qint64> count)
{
    return {label, formatUsageCount(count), formatUsageExactCount(count)};
}

// name is the key looked up in the overflow set, not a text for display. first() is valid because
// withOverflow returns exactly one row on both paths.
UsageMetricData overflowableRow(const QSet<QString> &names, const char *name, const QString &label,
                                std::optional<qint64> count)
{
    return withOverflow(names, QString::fromLatin1(name), label, count).first();
}

// Replaces just an absent value; a present but empty text stays empty.
QString orNotProvided(const std::optional<QString> &value)
{
    return value ? *value : usage_texts::notProvided();
}

// A bordered list of label and value rows, separated by divider lines.
QWidget *metadataList(const QList<std::pair<QString, QString>> &rows, int labelWidth)
{
    // The box comes back without a parent, and the caller's layout takes it over. The rows are
    // copied into labels, so the list may be a temporary, as it is in the callers below.
    auto *box = new UsageBorderedBox;
    QVBoxLayout *layout = column(box, 0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            layout->addWidget(usageDivider());
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(14, 10, 14, 10);
        line->setSpacing(12);
        QLabel *label = makeLabel(rows[i].first, TextRole::bodySmall, Tone::muted);
        // The same fixed width in each row lines the values up in one column; the value takes the
        // remaining width and may grow taller than its label.
        label->setFixedWidth(labelWidth);
        QLabel *value = makeLabel(rows[i].second, TextRole::bodyMedium);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(label, 0, Qt::AlignTop);
        line->addWidget(value, 1);
        layout->addWidget(row);
    }
    return box;
}

bool showsImageSection(const UsageMetrics &metrics)
{
    return metrics.hasImageFigures();
}

// The overflow set affects just the image count row. Events and attempts pass an empty set, the
// summary its own.
UsageMetricSection *imageSection(const UsageMetrics &metrics, const QSet<QString> &overflowed)
{
    return new UsageMetricSection(QStringLiteral("图片"), usage_glyph::image,
                                  usageImageMetrics(metrics, overflowed));
}

// The model row prefers the provider's key, then the model id, then the "not provided" text. The
// operation row shows a shortened id.
QWidget *eventMetadata(const UsageEvent &e)
{
    return metadataList(
        {
            {QStringLiteral("服务"), usageServiceLabel(e.serviceKind, e.serviceKindValue)},
            {QStringLiteral("模型"), e.providerModelKey ? *e.providerModelKey : orNotProvided(e.modelId)},
            {QStringLiteral("Provider"), orNotProvided(e.providerType)},
            {QStringLiteral("计量来源"), orNotProvided(e.metrics.source)},
            {QStringLiteral("状态"), e.status},
            {QStringLiteral("操作"), shortUsageId(e.id)},
        },
        76);
}

QWidget *attemptMetadata(const UsageAttempt &a)
{
    // Three states: an absent flag keeps this text, while true and false read as yes and no. An
    // absent error code below reads as "none" instead, since an attempt without one is not missing
    // a figure.
    QString retryable = usage_texts::notProvided();
    if (a.retryable)
        retryable = *a.retryable ? QStringLiteral("是") : QStringLiteral("否");
    return metadataList(
        {
            {QStringLiteral("计量来源"), orNotProvided(a.metrics.source)},
            {QStringLiteral("费用状态"), a.billing.state},
            {QStringLiteral("可重试"), retryable},
            {QStringLiteral("错误码"), a.errorCode ? *a.errorCode : QStringLiteral("无")},
            {QStringLiteral("首字节"), formatUsageTimestamp(a.firstByteAt)},
            {QStringLiteral("完成时间"), formatUsageTimestamp(a.completedAt)},
        },
        74);
}

QWidget *attemptBody(const UsageAttempt &a)
{
    auto *body = new QWidget;
    QVBoxLayout *layout = column(body, 16);
    layout->addWidget(attemptMetadata(a));
    layout->addWidget(new UsageMetricSection(QStringLiteral("Token"), usage_glyph::tokens,
                                             usageTokenMetrics(a.metrics, true)));
    if (showsImageSection(a.metrics))
        layout->addWidget(imageSection(a.metrics, {}));
    // A single attempt has no count of its own, so its billing state stands for one: 1 when the
    // cost is unknown, otherwise 0. No coverage ratio is passed for it.
    layout->addWidget(new UsageCostView(a.billing.costs(), a.billing.unknown() ? 1 : 0, std::nullopt));
    return body;
}

QWidget *attemptTile(const UsageAttempt &a)
{
    // The subtitle joins the status, the duration and, when there was one, the HTTP status: a
    // stored 429 adds "HTTP 429" at the end.
    QStringList subtitle{a.status, formatUsageDuration(a.durationMs)};
    if (a.httpStatus)
        subtitle.append(QStringLiteral("HTTP ") + QString::number(*a.httpStatus));
    // The body callback keeps its own copy, because the tile may call it after the referenced
    // attempt is gone.
    const UsageAttempt copy = a;
    return new UsageExpansionTile(QStringLiteral("usage-attempt-") + a.id,
                                  QStringLiteral("第 ") + QString::number(a.attemptNumber) +
                                      QStringLiteral(" 次尝试"),
                                  subtitle.join(QStringLiteral(" · ")), [copy] { return attemptBody(copy); });
}

} // namespace

// A large text scale is checked first, so at 1.7 even a 1200 pixel width gets one column. Below
// that the limits are inclusive: 700 gives three columns, 699 and 360 give two, 359 gives one.
int usageMetricColumns(double textScaleFactor, int width)
{
    if (textScaleFactor >= 1.7)
        return 1;
    if (width >= 700)
        return 3;
    if (width >= 360)
        return 2;
    return 1;
}

QList<int> usageMetricTileWidths(int columns, int width)
{
    // Guards the division below; a count of 0 or less is treated as 1.
    columns = qMax(1, columns);
    const int free = qMax(0, width - (columns - 1) * kGap);
    // Shares out the width left after the gaps, with leftover pixels going to the first columns.
    // For three columns in 700, 698 are free: 232 each and 2 over, so 233, 233 and 232, and with
    // two gaps the row is exactly 700 wide.
    QList<int> widths(columns, free / columns);
    for (int i = 0; i < free % columns; ++i)
        ++widths[i];
    return widths;
}

UsageMetricTile::UsageMetricTile(UsageMetricData data, QWidget *parent)
    : QWidget(parent), m_data(std::move(data))
{
    installAccessibleFactory();
    // Built from m_data, as the parameter has been moved from. The exact value is preferred, so a
    // shortened count is read out in full; entries without one use the shown value. The separator
    // is a full-width colon.
    setAccessibleName(m_data.label + QChar(0xFF1A) + m_data.exactValue.value_or(m_data.value));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Adds up the padding, up to two label lines, the gap and the wrapped value, with minimumHeight as
// the floor. paintEvent repeats these steps, so a change to fonts, wrapping or spacing belongs in
// both.
int UsageMetricTile::heightForWidth(int width) const
{
    // At least 1, so that labelLines still measures the label when the tile is narrower than its
    // padding.
    const int inner = qMax(1, width - 2 * kTilePaddingX);
    const QFont labelFont = OvrelTheme::font(TextRole::bodySmall);
    const QFont valueFont = OvrelTheme::font(TextRole::titleLarge);
    const int labelHeight = static_cast<int>(labelLines(m_data.label, labelFont, inner).size()) *
                            QFontMetrics(labelFont).lineSpacing();
    // The 100000 is just a height no value reaches, which lets the text wrap freely and returns
    // the height it needs.
    const int valueHeight = QFontMetrics(valueFont)
                                .boundingRect(QRect(0, 0, inner, 100000), Qt::TextWordWrap, m_data.value)
                                .height();
    return qMax(minimumHeight, 2 * kTilePaddingY + labelHeight + kTileTextGap + valueHeight);
}

QSize UsageMetricTile::sizeHint() const
{
    return QSize(200, heightForWidth(200));
}

void UsageMetricTile::paintEvent(QPaintEvent *)
{
    const OvrelTheme &theme = currentTheme();
    QPainter painter(this);
    painter.fillRect(rect(), theme.colors().surface);
    const int inner = width() - 2 * kTilePaddingX;
    const QFont labelFont = OvrelTheme::font(TextRole::bodySmall);
    const QFont valueFont = OvrelTheme::font(TextRole::titleLarge);
    const QFontMetrics labelMetrics(labelFont);
    painter.setFont(labelFont);
    painter.setPen(theme.colors().mutedText);
    int y = kTilePaddingY;
    // The same font and width as in heightForWidth give the same line breaks, so the label fills
    // the height measured for it.
    for (const QString &line : labelLines(m_data.label, labelFont, inner)) {
        painter.drawText(QRect(kTilePaddingX, y, inner, labelMetrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += labelMetrics.lineSpacing();
    }
    y += kTileTextGap;
    painter.setFont(valueFont);
    painter.setPen(theme.colors().text);
    // A tile may be taller than its own text, because the grid stretches it to the tallest of its
    // row. Aligning to the top leaves the spare space under the value.
    painter.drawText(QRect(kTilePaddingX, y, inner, height() - y),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_data.value);
}

UsageMetricSection::UsageMetricSection(const QString &title, char32_t icon,
                                       const QList<UsageMetricData> &metrics, QWidget *parent)
    : QWidget(parent), m_title(title)
{
    QVBoxLayout *layout = column(this, 10);
    layout->addWidget(usageSectionHeader(icon, title));
    auto *grid = new MetricGrid;
    // The grid owns the tiles as their parent; m_tiles holds plain pointers to the same objects in
    // the same order.
    for (const UsageMetricData &data : metrics) {
        auto *tile = new UsageMetricTile(data);
        grid->addTile(tile);
        m_tiles.append(tile);
    }
    m_grid = grid;
    layout->addWidget(grid);
}

int UsageMetricSection::columns() const
{
    // The cast holds because the constructor stores a MetricGrid in m_grid. The result follows the
    // grid's present width, so it can change on a resize.
    return static_cast<const MetricGrid *>(m_grid)->columnsFor(m_grid->width());
}

// Gives two rows for each cost that has a figure, then two closing rows in any case. Two
// currencies with figures and one without make 2 * 2 + 2 = 6 rows.
QList<UsageMetricData> UsageCostView::metrics(const QList<UsageCost> &costs,
                                              std::optional<qint64> unknownCostCount,
                                              std::optional<double> coverageRatio)
{
    QList<UsageMetricData> rows;
    for (const UsageCost &cost : costs) {
        if (!cost.hasFigure())
            continue;
        // The reported and the estimated amount overflow separately, so one may show the overflow
        // text beside a normal figure.
        const QString provider = cost.providerReportedOverflowed
                                     ? overflowText()
                                     : formatUsageCost(cost.providerReportedMicros, cost.currency);
        const QString estimated =
            cost.estimatedOverflowed ? overflowText() : formatUsageCost(cost.estimatedMicros, cost.currency);
        rows.append({cost.currency + QStringLiteral(" Provider 报告"), provider, std::nullopt});
        rows.append({cost.currency + QStringLiteral(" 估算"), estimated, std::nullopt});
    }
    // The unit is added just to a real count; the "not provided" text stands without it.
    rows.append({QStringLiteral("费用未知请求"),
                 unknownCostCount ? formatUsageCount(unknownCostCount) + QStringLiteral(" 次")
                                  : usage_texts::notProvided(),
                 formatUsageExactCount(unknownCostCount)});
    rows.append({QStringLiteral("费用覆盖率"), formatUsageRatio(coverageRatio), std::nullopt});
    return rows;
}

// metrics() runs before the base class is built, so it may use its arguments but no member of the
// object.
UsageCostView::UsageCostView(const QList<UsageCost> &costs, std::optional<qint64> unknownCostCount,
                             std::optional<double> coverageRatio, QWidget *parent)
    : UsageMetricSection(QStringLiteral("费用"), usage_glyph::cost,
                         metrics(costs, unknownCostCount, coverageRatio), parent)
{
}

// The quoted names have to match the entries of the overflow set exactly, or an overflowed total
// would be shown as a plain count.
QList<UsageMetricData> usageTokenMetrics(const UsageMetrics &m, bool includeCache,
                                         const QSet<QString> &overflowed)
{
    QList<UsageMetricData> rows{
        overflowableRow(overflowed, "input_tokens", QStringLiteral("输入"), m.inputTokens),
        overflowableRow(overflowed, "output_tokens", QStringLiteral("输出"), m.outputTokens),
        overflowableRow(overflowed, "total_tokens", QStringLiteral("总计"), m.totalTokens),
        overflowableRow(overflowed, "reasoning_tokens", QStringLiteral("推理"), m.reasoningTokens),
        overflowableRow(overflowed, "audio_input_tokens", QStringLiteral("音频输入"), m.audioInputTokens),
        overflowableRow(overflowed, "audio_output_tokens", QStringLiteral("音频输出"), m.audioOutputTokens),
    };
    // Wanted by events and attempts, which have no cache section of their own. Those callers pass
    // no overflow set, so plain count rows are enough.
    if (includeCache) {
        rows.append(countRow(QStringLiteral("缓存读取"), m.cacheReadTokens));
        rows.append(countRow(QStringLiteral("缓存写入"), m.cacheWriteTokens));
        rows.append(countRow(QStringLiteral("缓存未命中"), m.cacheMissTokens));
    }
    return rows;
}

QList<UsageMetricData> usageImageMetrics(const UsageMetrics &m, const QSet<QString> &overflowed)
{
    const QString notProvided = usage_texts::notProvided();
    QString size = notProvided;
    // Needs both sides: 1024 and 768 read "1024 x 768", while a width alone counts as not
    // provided.
    if (m.imageWidth && m.imageHeight)
        size = QString::number(*m.imageWidth) + QStringLiteral(" x ") + QString::number(*m.imageHeight);
    QString quality = notProvided;
    if (m.imageQuality) {
        // Upper case first, so "standard" and "Standard" both match. A quality other than the two
        // known ones is shown in upper case as it came.
        quality = m.imageQuality->toUpper();
        if (quality == QLatin1String("STANDARD"))
            quality = QStringLiteral("标准");
        else if (quality == QLatin1String("HIGH"))
            quality = QStringLiteral("高清");
    }
    return {
        overflowableRow(overflowed, "image_count", QStringLiteral("生成数量"), m.imageCount),
        {QStringLiteral("尺寸"), size, std::nullopt},
        {QStringLiteral("质量"), quality, std::nullopt},
        {QStringLiteral("格式"), m.imageFormat ? m.imageFormat->toUpper() : notProvided, std::nullopt},
    };
}

// The theme has no error container colour: a light wash of the error colour stands in, so the
// error-coloured icon and text stay readable on it.
UsageOverflowNotice::UsageOverflowNotice(QWidget *parent)
    : BoxFrame(BoxStyle{&OvrelColorScheme::error, 0.12, &OvrelColorScheme::error, 0.45, 6}, parent)
{
    makeLiveText(this);
    announceLiveText(this, QStringLiteral("部分汇总超出可显示范围"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    auto *icon = new GlyphIcon(usage_glyph::warning, 18);
    // Names a colour of the theme by member pointer instead of passing a fixed colour.
    icon->setThemeColor(&OvrelColorScheme::error);
    QLabel *label = makeLabel(QStringLiteral("部分汇总超出可显示范围。"), TextRole::bodyMedium, Tone::error);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(label, 1);
}

UsageSummaryView::UsageSummaryView(const UsageSummary &summary, QWidget *parent) : QWidget(parent)
{
    const UsageTotals &t = summary.totals;
    const QSet<QString> &overflowed = t.overflowedMetrics;
    // For the ratios that can be listed as overflowed; the others go straight to formatUsageRatio.
    // It captures by reference, which is fine as it is used inside this constructor alone.
    const auto summaryRatio = [&](const char *name, std::optional<double> ratio) {
        return t.overflowed(QString::fromLatin1(name)) ? overflowText() : formatUsageRatio(ratio);
    };
    QVBoxLayout *layout = column(this, 20);
    if (!overflowed.isEmpty())
        layout->addWidget(new UsageOverflowNotice);

    const QString duration = t.overflowed(QStringLiteral("total_duration_ms"))
                                 ? overflowText()
                                 : formatUsageDuration(t.durationMs);
    layout->addWidget(new UsageMetricSection(
        QStringLiteral("请求"), usage_glyph::requests,
        {
            countRow(QStringLiteral("操作数"), t.operationCount),
            countRow(QStringLiteral("Provider 尝试"), t.attemptCount),
            {QStringLiteral("累计耗时"), duration, std::nullopt},
            {QStringLiteral("平均耗时"), formatUsageDuration(t.averageDurationMs), std::nullopt},
        }));

    // No cache rows here, since the summary has a separate cache section with its own overflow
    // checks. The coverage row is appended last.
    QList<UsageMetricData> tokens = usageTokenMetrics(t.metrics, false, overflowed);
    tokens.append(
        {QStringLiteral("指标覆盖率"), formatUsageRatio(t.tokenMetricsCoverageRatio), std::nullopt});
    layout->addWidget(new UsageMetricSection(QStringLiteral("Token"), usage_glyph::tokens, tokens));

    // An overflowed image count can come without a figure, so its name in the set is enough to
    // bring up the section.
    if (showsImageSection(t.metrics) || t.overflowed(QStringLiteral("image_count")))
        layout->addWidget(imageSection(t.metrics, overflowed));

    layout->addWidget(new UsageMetricSection(
        QStringLiteral("缓存"), usage_glyph::cache,
        {
            overflowableRow(overflowed, "cache_read_tokens", QStringLiteral("缓存读取"),
                            t.metrics.cacheReadTokens),
            overflowableRow(overflowed, "cache_write_tokens", QStringLiteral("缓存写入"),
                            t.metrics.cacheWriteTokens),
            overflowableRow(overflowed, "cache_miss_tokens", QStringLiteral("缓存未命中"),
                            t.metrics.cacheMissTokens),
            {QStringLiteral("缓存输入占比"), summaryRatio("cache_input_ratio", t.cacheInputRatio),
             std::nullopt},
            {QStringLiteral("Token 命中率"), summaryRatio("cache_token_hit_ratio", t.cacheTokenHitRatio),
             std::nullopt},
            {QStringLiteral("请求命中率"), formatUsageRatio(t.cacheRequestHitRatio), std::nullopt},
            {QStringLiteral("缓存指标覆盖"), formatUsageRatio(t.cacheMetricsCoverageRatio), std::nullopt},
        }));

    // A summary covers many attempts, so it passes a real count of unknown costs and a coverage
    // ratio, unlike the single event and attempt.
    layout->addWidget(new UsageCostView(t.costs, t.unknownCostAttempts, t.costCoverageRatio));
}

UsageEventView::UsageEventView(const UsageEvent &e, QWidget *parent) : QWidget(parent)
{
    QVBoxLayout *layout = column(this, 20);
    layout->addWidget(eventMetadata(e));
    // Built without an overflow set: a single operation shows its counts as they are.
    layout->addWidget(new UsageMetricSection(QStringLiteral("本次用量"), usage_glyph::operation,
                                             usageTokenMetrics(e.metrics, true)));
    if (showsImageSection(e.metrics))
        layout->addWidget(imageSection(e.metrics, {}));
    layout->addWidget(new UsageMetricSection(
        QStringLiteral("执行"), usage_glyph::execution,
        {
            countRow(QStringLiteral("Provider 尝试"), e.attemptCount),
            {QStringLiteral("耗时"), formatUsageDuration(e.durationMs), std::nullopt},
            {QStringLiteral("完成时间"), formatUsageTimestamp(e.completedAt), std::nullopt},
        }));
    // One operation counts as 1 unknown cost or 0, as in attemptBody.
    layout->addWidget(new UsageCostView(e.billing.costs(), e.billing.unknown() ? 1 : 0, std::nullopt));
}

// Shows the run's event through the same view a single event uses, then its attempts in the order
// given, one expansion tile each inside a shared box.
UsageGenerationRunView::UsageGenerationRunView(const UsageGenerationRunDetails &details, QWidget *parent)
    : QWidget(parent)
{
    QVBoxLayout *layout = column(this, 0);
    layout->addWidget(new UsageEventView(details.event));
    layout->addSpacing(24);
    layout->addWidget(usageSectionHeader(usage_glyph::attempts, QStringLiteral("Provider 尝试")));
    layout->addSpacing(10);
    auto *box = new UsageBorderedBox;
    QVBoxLayout *list = column(box, 0);
    // Fills the box with a note when there are no attempts; the loop below then has nothing to
    // add.
    if (details.attempts.isEmpty()) {
        QLabel *none =
            makeLabel(QStringLiteral("没有 Provider 尝试记录。"), TextRole::bodyMedium, Tone::muted);
        none->setContentsMargins(16, 16, 16, 16);
        list->addWidget(none);
    }
    for (qsizetype i = 0; i < details.attempts.size(); ++i) {
        if (i > 0)
            list->addWidget(usageDivider());
        list->addWidget(attemptTile(details.attempts[i]));
    }
    layout->addWidget(box);
}

UsageInlineError::UsageInlineError(const QString &message, std::function<void()> retry, QWidget *parent)
    : BoxFrame(BoxStyle{.border = &OvrelColorScheme::outline}, parent),
      m_message(makeLabel(message, TextRole::bodyMedium)),
      m_retry(new OvrelButton(ButtonKind::outlined, QStringLiteral("重新加载")))
{
    m_retry->setObjectName(QStringLiteral("usage-retry-button"));
    m_retry->setGlyph(usage_glyph::refresh);
    m_message->setAlignment(Qt::AlignHCenter);
    auto *icon = new GlyphIcon(usage_glyph::error, 28);
    icon->setThemeColor(&OvrelColorScheme::error);
    QVBoxLayout *layout = column(this, 0);
    layout->setContentsMargins(20, 24, 20, 24);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addWidget(m_message);
    layout->addSpacing(14);
    layout->addWidget(m_retry, 0, Qt::AlignHCenter);
    // The callback is moved into the connection, which ends with this widget. An empty one is
    // allowed, and a click then does nothing.
    connect(m_retry, &QPushButton::clicked, this, [retry = std::move(retry)] {
        if (retry)
            retry();
    });
}

UsageBorderedBox::UsageBorderedBox(Edges edges, QWidget *parent) : QWidget(parent), m_edges(edges) {}

void UsageBorderedBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor outline = currentTheme().colors().outline;
    // Draws just two one-pixel lines across the full width and returns before the full frame. The
    // lower line sits at height() - 1, the last row inside the widget.
    if (m_edges == Edges::topBottom) {
        painter.fillRect(QRect(0, 0, width(), 1), outline);
        painter.fillRect(QRect(0, height() - 1, width(), 1), outline);
        return;
    }
    paintBox(painter, rect(), {.border = &OvrelColorScheme::outline});
}

// Returns a new widget without a parent on each call, because a widget can stand in just one
// place; the layout it is added to takes it over.
QWidget *usageDivider()
{
    return new Divider(Qt::Horizontal, Divider::Tone::outline);
}

QWidget *usageSectionHeader(char32_t icon, const QString &title)
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *glyph = new GlyphIcon(icon, 18);
    glyph->setThemeColor(&OvrelColorScheme::primary);
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    // The stretch gives the title the rest of the row, which keeps the icon at its left edge.
    row->addWidget(makeLabel(title, TextRole::titleLarge), 1);
    return header;
}

} // namespace ovrel

#include "moc_usage_views.cpp"
