#include "features/usage/usage_page.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/usage/usage_expansion_tile.h"
#include "features/usage/usage_formatters.h"
#include "features/usage/usage_glyphs.h"
#include "features/usage/usage_repository.h"
#include "features/usage/usage_repository_exception.h"
#include "features/usage/usage_segmented_control.h"
#include "features/usage/usage_views.h"
#include "navigation/navigator.h"
#include "theme/theme_controller.h"
#include "widgets/buttons.h"
#include "widgets/column_layout.h"
#include "widgets/empty_section.h"
#include "widgets/flow_layout.h"
#include "widgets/focus.h"
#include "widgets/glyph_icon.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/wheel_guard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QTimeZone>
#include <QVBoxLayout>

namespace ovrel {
namespace {

// A summary that nobody waits for any more still has to run to its end somewhere.
QCoro::Task<void> awaitAndDrop(QCoro::Task<UsageSummary> summary)
{
    co_await std::move(summary);
}

QString groupMetric(const UsageGroup &group, const char *name, std::optional<qint64> count)
{
    return group.overflowedMetrics.contains(QString::fromLatin1(name)) ? usage_texts::overflowed()
                                                                       : formatUsageCount(count);
}

QString groupExactMetric(const UsageGroup &group, const char *name, std::optional<qint64> count)
{
    return group.overflowedMetrics.contains(QString::fromLatin1(name)) ? usage_texts::overflowed()
                                                                       : formatUsageExactCount(count);
}

QWidget *groupBody(const UsageGroup &g)
{
    auto *body = new QWidget;
    QVBoxLayout *layout = column(body, 16);
    const auto row = [&](const QString &label, const char *name, std::optional<qint64> count) {
        return UsageMetricData{label, groupMetric(g, name, count), groupExactMetric(g, name, count)};
    };
    layout->addWidget(new UsageMetricSection(
        QStringLiteral("Token"), usage_glyph::tokens,
        {
            row(QStringLiteral("输入"), "input_tokens", g.metrics.inputTokens),
            row(QStringLiteral("输出"), "output_tokens", g.metrics.outputTokens),
            row(QStringLiteral("总计"), "total_tokens", g.metrics.totalTokens),
            row(QStringLiteral("缓存读取"), "cache_read_tokens", g.metrics.cacheReadTokens),
        }));
    layout->addWidget(new UsageCostView(g.costs, g.unknownBillingCount, std::nullopt));
    return body;
}

QWidget *groupTile(const UsageGroup &g)
{
    const QString subtitle = formatUsageCount(g.operationCount) + QStringLiteral(" 次操作 · ") +
                             groupMetric(g, "total_tokens", g.metrics.totalTokens) + QStringLiteral(" Token");
    const UsageGroup copy = g;
    return new UsageExpansionTile(QStringLiteral("usage-group-") + g.key, g.label, subtitle,
                                  [copy] { return groupBody(copy); });
}

// "记录较多，分组明细仅展示最近部分记录。" between lines above and below.
QWidget *partialNotice()
{
    auto *box = new UsageBorderedBox(UsageBorderedBox::Edges::topBottom);
    box->setAccessibleName(QStringLiteral("分组明细只显示部分记录"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(4, 12, 4, 12);
    row->setSpacing(10);
    auto *icon = new GlyphIcon(usage_glyph::info, 18);
    icon->setThemeColor(&OvrelColorScheme::secondary);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(makeLabel(QStringLiteral("记录较多，分组明细仅展示最近部分记录。"), TextRole::bodyMedium),
                   1);
    return box;
}

QWidget *pendingIndicator()
{
    auto *box = new QWidget;
    QVBoxLayout *layout = column(box);
    layout->setContentsMargins(0, 64, 0, 64);
    layout->addWidget(new ProgressRing(32, 3), 0, Qt::AlignHCenter);
    return box;
}

const QList<std::pair<QString, std::optional<UsageServiceKind>>> &serviceChoices()
{
    static const QList<std::pair<QString, std::optional<UsageServiceKind>>> choices{
        {QStringLiteral("全部服务"), std::nullopt},
        {QStringLiteral("聊天"), UsageServiceKind::chat},
        {QStringLiteral("视觉"), UsageServiceKind::vision},
        {QStringLiteral("图片生成"), UsageServiceKind::imageGeneration},
    };
    return choices;
}

} // namespace

UsagePage::UsagePage(UsageRepository *repository, Navigator *navigator, std::shared_ptr<const Clock> clock,
                     QWidget *parent)
    : QWidget(parent), m_repository(repository), m_navigator(navigator),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
    // The application bar.
    const PageScaffold scaffold = buildPageScaffold(this, {.title = QStringLiteral("用量与成本"),
                                                           .backKey = QStringLiteral("usage-back-button"),
                                                           .compactBar = true});
    QVBoxLayout *page = scaffold.layout;
    m_refresh = new IconButton(usage_glyph::refresh, QStringLiteral("刷新用量"));
    m_refresh->setObjectName(QStringLiteral("usage-refresh-button"));
    scaffold.bar.row->addWidget(m_refresh);
    connect(scaffold.bar.back, &QAbstractButton::clicked, this, [this] { back(); });
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { reload(); });

    // The filters.
    auto *filters = new QWidget;
    auto *flow = new FlowLayout(filters, 12, 12);
    flow->setContentsMargins(0, 0, 0, 0);
    m_rangeControl = new UsageSegmentedControl({{QStringLiteral("今日"), std::nullopt},
                                                {QStringLiteral("近 7 天"), std::nullopt},
                                                {QStringLiteral("近 30 天"), std::nullopt}},
                                               0);
    m_rangeControl->setObjectName(QStringLiteral("usage-range-filter"));
    flow->addWidget(m_rangeControl);
    // The service drop-down: a field 190 wide, labelled "服务".
    auto *serviceField = new QWidget;
    serviceField->setFixedWidth(190);
    auto *serviceRow = new QHBoxLayout(serviceField);
    serviceRow->setContentsMargins(0, 0, 0, 0);
    serviceRow->setSpacing(8);
    QLabel *serviceLabel = makeLabel(QStringLiteral("服务"), TextRole::bodyMedium, Tone::muted);
    serviceLabel->setWordWrap(false);
    m_serviceBox = new QComboBox;
    m_serviceBox->setObjectName(QStringLiteral("usage-service-filter"));
    m_serviceBox->setAccessibleName(QStringLiteral("服务"));
    m_serviceBox->setMinimumHeight(40);
    takeWheelOnlyWhenFocused(m_serviceBox);
    for (const auto &[label, kind] : serviceChoices())
        m_serviceBox->addItem(label);
    serviceLabel->setBuddy(m_serviceBox);
    serviceRow->addWidget(serviceLabel);
    serviceRow->addWidget(m_serviceBox, 1);
    flow->addWidget(serviceField);
    connect(m_rangeControl, &UsageSegmentedControl::segmentClicked, this,
            [this](int index) { setRange(static_cast<UsageRangePreset>(index)); });
    connect(m_serviceBox, &QComboBox::activated, this,
            [this](int index) { setServiceKind(serviceChoices().value(index).second); });

    auto *content = new QWidget;
    QVBoxLayout *contentColumn = column(content);
    contentColumn->addWidget(filters);
    contentColumn->addSpacing(24);
    auto *outcome = new QWidget;
    m_outcomeLayout = column(outcome);
    contentColumn->addWidget(outcome);
    contentColumn->addStretch(1);

    page->addWidget(new PageFrame(QStringLiteral("账号总览"),
                                  QStringLiteral("账号内 AI 服务的权威计量结果。"), {}, content, 1120),
                    1);
}

UsageQuery UsagePage::queryFor(UsageRangePreset range, std::optional<UsageServiceKind> service,
                               const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    QDateTime start(local.date(), QTime(0, 0), Qt::LocalTime);
    if (range == UsageRangePreset::sevenDays)
        start = start.addSecs(-518400);
    else if (range == UsageRangePreset::thirtyDays)
        start = start.addSecs(-2505600);
    return UsageQuery{start.toUTC(), local.toUTC(), service};
}

UsageQuery UsagePage::query() const
{
    return queryFor(m_range, m_service, m_clock->now());
}

void UsagePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first filter, the chosen time range, takes the focus rather than the back button.
    focusShownPage(this, m_rangeControl->segment(m_rangeControl->selected()));
    if (!m_started) {
        m_started = true;
        reload();
    }
}

void UsagePage::setRange(UsageRangePreset range)
{
    m_rangeControl->setSelected(static_cast<int>(range));
    if (range == m_range)
        return;
    m_range = range;
    reload();
}

void UsagePage::setServiceKind(std::optional<UsageServiceKind> kind)
{
    for (qsizetype i = 0; i < serviceChoices().size(); ++i)
        if (serviceChoices()[i].second == kind)
            m_serviceBox->setCurrentIndex(static_cast<int>(i));
    if (kind == m_service)
        return;
    m_service = kind;
    reload();
}

void UsagePage::setGrouping(UsageGrouping grouping)
{
    if (m_groupingControl)
        m_groupingControl->setSelected(static_cast<int>(grouping));
    if (grouping == m_grouping)
        return;
    m_grouping = grouping;
    showGroups();
}

void UsagePage::reload()
{
    m_started = true;
    const int generation = ++m_generation;
    m_phase = Phase::pending;
    m_result.reset();
    m_error.clear();
    showOutcome();
    fireAndForget(lcUsage(), load(generation, query()));
}

QCoro::Task<void> UsagePage::load(int generation, UsageQuery query)
{
    QPointer<UsagePage> self(this);
    UsageRepository *repository = m_repository;
    QCoro::Task<UsageSummary> summary = repository->getAccountSummary(query);

    LoadResult result;
    std::exception_ptr failure;
    try {
        std::optional<QString> cursor;
        QSet<QString> seen;
        for (int page = 1; page <= maxPages; ++page) {
            auto fetch = repository->listAccountEvents({cursor, pageSize, query});
            const UsageEventPage events = co_await std::move(fetch);
            if (!self) // left: nothing is shown and the client may be gone with the page's owner
                break;
            result.events.append(events.items);
            if (!events.hasMore || !events.nextCursor)
                break;
            if (seen.contains(*events.nextCursor)) {
                result.partial = true;
                break;
            }
            seen.insert(*events.nextCursor);
            cursor = events.nextCursor;
            if (page == maxPages)
                result.partial = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || !self) {
        fireAndForget(lcUsage(), awaitAndDrop(std::move(summary)));
        if (self)
            self->apply(generation, std::nullopt, failure);
        co_return;
    }
    try {
        result.summary = co_await std::move(summary);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        apply(generation, std::nullopt, failure);
    else
        apply(generation, std::move(result), nullptr);
}

void UsagePage::apply(int generation, std::optional<LoadResult> result, std::exception_ptr failure)
{
    if (generation != m_generation)
        return; // a replaced load
    if (failure) {
        m_phase = Phase::failed;
        logFailure(lcUsage(), "usage not loaded", failure);
        m_error = userTextOf(failure, QStringLiteral("用量数据加载失败，请稍后重试。"));
    } else {
        m_phase = Phase::loaded;
        m_result = std::move(result);
    }
    showOutcome();
}

void UsagePage::showOutcome()
{
    if (m_outcome) {
        // Later: the retry button that asked for this may be inside it.
        m_outcome->hide();
        m_outcomeLayout->removeWidget(m_outcome);
        m_outcome->deleteLater();
    }
    QWidget *outcome = nullptr;
    switch (m_phase) {
    case Phase::idle:
    case Phase::pending:
        outcome = pendingIndicator();
        break;
    case Phase::failed:
        outcome = new UsageInlineError(m_error, [this] { reload(); });
        break;
    case Phase::loaded:
        outcome = buildContent();
        break;
    }
    m_outcome = outcome;
    m_outcomeLayout->addWidget(outcome);
}

QWidget *UsagePage::buildContent()
{
    const LoadResult &result = *m_result;
    if (result.summary.totals.isEmpty() && result.events.isEmpty())
        return new EmptySection(usage_glyph::empty, QStringLiteral("暂无用量记录"),
                                QStringLiteral("所选时间范围内没有 AI 服务请求。"));

    auto *content = new QWidget;
    QVBoxLayout *layout = column(content);
    layout->addWidget(new UsageSummaryView(result.summary));
    layout->addSpacing(28);
    layout->addWidget(usageSectionHeader(usage_glyph::groups, QStringLiteral("分组明细")));
    layout->addSpacing(12);
    m_groupingControl = new UsageSegmentedControl({{QStringLiteral("服务"), usage_glyph::service},
                                                   {QStringLiteral("模型"), usage_glyph::model},
                                                   {QStringLiteral("会话"), usage_glyph::conversation}},
                                                  static_cast<int>(m_grouping));
    m_groupingControl->setObjectName(QStringLiteral("usage-grouping-control"));
    connect(m_groupingControl, &UsageSegmentedControl::segmentClicked, this,
            [this](int index) { setGrouping(static_cast<UsageGrouping>(index)); });
    layout->addWidget(m_groupingControl, 0, Qt::AlignLeft);
    if (result.partial) {
        layout->addSpacing(12);
        layout->addWidget(partialNotice());
    }
    layout->addSpacing(12);
    auto *groups = new QWidget;
    m_groupsLayout = column(groups);
    layout->addWidget(groups);
    m_groups = nullptr;
    showGroups();
    return content;
}

void UsagePage::showGroups()
{
    if (!m_groupsLayout || !m_result)
        return;
    delete m_groups; // nothing inside it asked for this
    const QList<UsageGroup> groups = groupUsageEvents(m_result->events, m_grouping);
    if (groups.isEmpty()) {
        m_groups = new EmptySection(usage_glyph::noDetails, QStringLiteral("暂无可分组明细"),
                                    QStringLiteral("总览已加载，但服务端没有返回逐次明细。"));
    } else {
        auto *list = new UsageBorderedBox(UsageBorderedBox::Edges::topBottom);
        QVBoxLayout *rows = column(list);
        rows->setContentsMargins(0, 1, 0, 1);
        for (qsizetype i = 0; i < groups.size(); ++i) {
            if (i > 0)
                rows->addWidget(usageDivider());
            rows->addWidget(groupTile(groups[i]));
        }
        m_groups = list;
    }
    m_groupsLayout->addWidget(m_groups);
}

void UsagePage::back()
{
    if (!m_navigator)
        return;
    if (m_navigator->canPop())
        m_navigator->pop();
    else
        m_navigator->go(QStringLiteral("/me"));
}

} // namespace ovrel

#include "moc_usage_page.cpp"
