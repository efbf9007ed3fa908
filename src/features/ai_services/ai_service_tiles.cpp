/*
 * Builds the widgets that show AI connections grouped by kind, from values handed in at
 * construction. A ServiceGroup looks up the runs of each connection and passes them to a
 * ConnectionTile, which stacks a head, the models, the run lines and the facts. Control goes the
 * other way through std::function callbacks: a click calls the caller's action with copies of the
 * connection and model the tile was built from. TileHeadLayout and ElidedText each measure and
 * place with one shared calculation, so the height they ask for matches what they later fill.
 */
#include "features/ai_services/ai_service_tiles.h"

#include "features/ai_services/ai_service_texts.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/divider.h"
#include "widgets/flow_layout.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace ovrel {
namespace {

namespace icon {
// Code points of the icon font for actions and states. The icons of the service kinds come from
// kindGlyph() instead.
constexpr char32_t groupAdd = 0xE13D;
constexpr char32_t emptyGroup = 0xE213;
constexpr char32_t modelSummary = 0xE061;
constexpr char32_t timeout = 0xE1E0;
constexpr char32_t keySaved = 0xE4A3;
constexpr char32_t verification = 0xE4B0;
constexpr char32_t enabled = 0xE18C;
constexpr char32_t disabled = 0xE18B;
constexpr char32_t size = 0xE257;
constexpr char32_t format = 0xE31C;
constexpr char32_t runFailed = 0xE077;
constexpr char32_t runSucceeded = 0xE226;
constexpr char32_t verify = 0xE45C;
constexpr char32_t discover = 0xE452;
constexpr char32_t addModel = 0xE23F;
constexpr char32_t menu = 0xE245;
constexpr char32_t editModel = 0xE1F9;
constexpr char32_t deleteModel = 0xE18E;
} // namespace icon

// Used twice: as the margin around a tile's content, and by TileHeadLayout to work out the tile's
// width from the head's. Both must use the same value, or the head switches to one row at the
// wrong width.
constexpr int tilePadding = 16;

// One short statement at the foot of a tile: an icon and its text.
struct Fact
{
    char32_t glyph;
    QString text;
};

// The single source for both the tile's facts and connectionFacts(), in display order. An unsaved
// key adds no entry at all, whereas a disabled connection gets an entry of its own; size and
// format appear only when image settings are present.
QList<Fact> factsOf(const AiServiceConnection &c)
{
    QList<Fact> facts;
    facts.append({icon::timeout, QStringLiteral("%1 秒").arg(c.timeoutSeconds)});
    if (c.apiKeyConfigured)
        facts.append({icon::keySaved, QStringLiteral("密钥已保存，不可查看")});
    facts.append({icon::verification, verificationStatusText(c.verificationStatus)});
    facts.append(c.enabled ? Fact{icon::enabled, QStringLiteral("已启用")}
                           : Fact{icon::disabled, QStringLiteral("已停用")});
    if (c.imageSettings) {
        facts.append({icon::size, label(c.imageSettings->sizePreset)});
        facts.append({icon::format, label(c.imageSettings->outputFormat)});
    }
    return facts;
}

// A small progress ring standing where a button would be, the same size as the button.
QWidget *ringInPlaceOf(const QString &key, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(key);
    box->setFixedSize(36, 36);
    box->setAccessibleName(QStringLiteral("正在处理"));
    auto *ring = new ProgressRing(18, 2, box);
    // The ring is not in a layout, so it is centred by hand: (36 - 18) / 2 = 9 on each side.
    ring->move(9, 9);
    return box;
}

// The kind's icon on a small square tinted with the primary colour.
class KindBadge : public QWidget
{
public:
    KindBadge(char32_t glyph, QWidget *parent) : QWidget(parent), m_glyph(glyph) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colour is read on every paint and not stored, so a repaint after a theme change
        // picks up the new one.
        const QColor primary = currentTheme().colors().primary;
        QPainter painter(this);
        paintBox(painter, rect(), {.fill = &OvrelColorScheme::primary, .fillOpacity = 0.14});
        painter.setFont(iconFont(20));
        painter.setPen(primary);
        painter.drawText(rect(), Qt::AlignCenter, glyphText(m_glyph));
    }

private:
    char32_t m_glyph;
};

// The head of a tile: identity, utility actions and menu on one line from the one-row width on,
// below it the identity and the menu first and the utility actions on a line of their own.
class TileHeadLayout : public QLayout
{
public:
    // Each QWidgetItem only wraps its widget. addChildWidget makes the widget a child of the
    // layout's parent, which then owns it.
    TileHeadLayout(QWidget *parent, QWidget *identity, QWidget *utility, QWidget *menu)
        : QLayout(parent), m_identity(new QWidgetItem(identity)), m_utility(new QWidgetItem(utility)),
          m_menu(new QWidgetItem(menu))
    {
        setContentsMargins(0, 0, 0, 0);
        addChildWidget(identity);
        addChildWidget(utility);
        addChildWidget(menu);
    }
    ~TileHeadLayout() override
    {
        // QLayout does not delete the items of a subclass. Deleting a QWidgetItem leaves its
        // widget alive, so nothing is freed twice when the head goes.
        delete m_identity;
        delete m_utility;
        delete m_menu;
    }

    // The three slots are fixed in the constructor, so adding does nothing and takeAt() gives
    // nothing out.
    void addItem(QLayoutItem *) override {}
    int count() const override { return 3; }
    QLayoutItem *itemAt(int index) const override
    {
        switch (index) {
        case 0:
            return m_identity;
        case 1:
            return m_utility;
        case 2:
            return m_menu;
        // Qt walks a layout's items until it gets null, so an index past the last slot must end
        // here.
        default:
            return nullptr;
        }
    }
    QLayoutItem *takeAt(int) override { return nullptr; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of arrange(): it measures without moving a widget.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override
    {
        // Asks for 320 for the identity beside the natural widths of the other two and the gaps.
        // The height is worked out for that same width, so it fits whichever form arrange() picks
        // there.
        const int width = 320 + gap + m_utility->sizeHint().width() + gap + m_menu->sizeHint().width();
        return QSize(width, heightForWidth(width));
    }
    QSize minimumSize() const override { return QSize(m_menu->sizeHint().width() + 80, 40); }
    void setGeometry(const QRect &rect) override
    {
        // The base class stores the rectangle that geometry() reports; the placing itself is done
        // by arrange().
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    static constexpr int gap = 8;

    // The identity holds elided texts whose line count depends on the width, so its size hint
    // alone could give the wrong height.
    static int heightOf(QLayoutItem *item, int width)
    {
        return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }
    // Works out the head for the width of `rect` and returns the height it needs; widgets are
    // moved only when `apply` is set. Measuring and placing share the arithmetic, so a change to
    // one form must keep its returned height in step with its rectangles.
    int arrange(const QRect &rect, bool apply) const
    {
        const int width = rect.width();
        const QSize menuSize = m_menu->sizeHint();
        const QSize utilitySize = m_utility->sizeHint();
        // The threshold is defined for the whole tile, so the padding on both sides is added back:
        // a head 568 wide stands for a tile of 568 + 2 * 16 = 600.
        if (tileHeadInOneRow(width + 2 * tilePadding)) {
            // The identity takes what the others leave. With a head of 600, utility actions of 116
            // and a menu of 36, that is 600 - 116 - 36 - 16 = 432; qMax keeps it from going
            // negative in a very narrow head.
            const int identityWidth = qMax(0, width - utilitySize.width() - menuSize.width() - 2 * gap);
            const int identityHeight = heightOf(m_identity, identityWidth);
            // The tallest of the three sets the row height, and each is centred in it.
            const int row = qMax(identityHeight, qMax(utilitySize.height(), menuSize.height()));
            if (apply) {
                m_identity->setGeometry(
                    QRect(rect.x(), rect.y() + (row - identityHeight) / 2, identityWidth, identityHeight));
                const int menuX = rect.x() + width - menuSize.width();
                m_menu->setGeometry(QRect(QPoint(menuX, rect.y() + (row - menuSize.height()) / 2), menuSize));
                m_utility->setGeometry(QRect(
                    QPoint(menuX - gap - utilitySize.width(), rect.y() + (row - utilitySize.height()) / 2),
                    utilitySize));
            }
            return row;
        }
        // On two lines the identity shares its width with the menu alone: a head of 300 and a menu
        // of 36 leave 300 - 36 - 8 = 256.
        const int identityWidth = qMax(0, width - menuSize.width() - gap);
        const int identityHeight = heightOf(m_identity, identityWidth);
        const int first = qMax(identityHeight, menuSize.height());
        if (apply) {
            m_identity->setGeometry(
                QRect(rect.x(), rect.y() + (first - identityHeight) / 2, identityWidth, identityHeight));
            m_menu->setGeometry(
                QRect(QPoint(rect.x() + width - menuSize.width(), rect.y() + (first - menuSize.height()) / 2),
                      menuSize));
            // The actions keep to the right edge. If they are wider than the head they are cut to
            // its width, so x does not fall left of the rectangle.
            const int utilityWidth = qMin(utilitySize.width(), width);
            m_utility->setGeometry(QRect(rect.x() + width - utilityWidth, rect.y() + first + gap,
                                         utilityWidth, utilitySize.height()));
        }
        // Must match the placing above: the first line, one gap, then the actions at their natural
        // height.
        return first + gap + utilitySize.height();
    }

    QWidgetItem *m_identity;
    QWidgetItem *m_utility;
    QWidgetItem *m_menu;
};

QWidget *factWidget(const Fact &fact, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *glyph = new GlyphIcon(fact.glyph, 14, box);
    glyph->setColorRole(QPalette::PlaceholderText);
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    auto *text = makeLabel(fact.text, TextRole::bodySmall, Tone::muted, box);
    // Kept on one line, so that the flow layout moves a whole fact to the next row instead of
    // breaking its text.
    text->setWordWrap(false);
    row->addWidget(text, 0, Qt::AlignVCenter);
    return box;
}

} // namespace

// Takes the width of the tile with its padding, not that of the head inside it.
bool tileHeadInOneRow(int tileWidth)
{
    return tileWidth >= tileOneRowMinimumWidth;
}

// A run that is queued or running locks its button. No run yet, or one that has ended, even as
// unknown, leaves it free.
bool runButtonEnabled(const std::optional<AiServiceRun> &run)
{
    return !run || hasEnded(run->status);
}

// Leaves the key out when it only repeats the display name, as it does for a model added by hand.
// Name "m1" with key "m1 " gives "已验证"; name "Fast" with key "m1" gives "m1 · 已验证".
QString modelSubtitle(const AiServiceModel &model)
{
    const QString capability = capabilityText(model.capability);
    if (model.displayName.trimmed() == model.providerModelKey.trimmed())
        return capability;
    return model.providerModelKey + QStringLiteral(" · ") + capability;
}

QStringList connectionFacts(const AiServiceConnection &connection)
{
    // The texts alone, in the same order as the tile shows them.
    QStringList texts;
    for (const Fact &fact : factsOf(connection))
        texts.append(fact.text);
    return texts;
}

// A limit below 1 is raised to 1, since lines() cuts the text at the last allowed line and needs
// one. The height-for-width policy makes layouts ask heightForWidth(). The accessible name holds
// the full text, even where the screen shows it cut.
ElidedText::ElidedText(const QString &text, int maxLines, QWidget *parent)
    : QWidget(parent), m_text(text), m_maxLines(qMax(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

// Shared by heightForWidth() and paintEvent(); were they to differ, the last line would be clipped
// or leave a gap.
int ElidedText::lineHeight() const
{
    return fontMetrics().lineSpacing() + 2;
}

// Breaks the text into the lines to draw at `width`, at most m_maxLines of them. Sizing and
// painting both call it, so they agree on the count. Empty text or a width of 0 or less gives no
// lines.
QStringList ElidedText::lines(int width) const
{
    QStringList result;
    // Swapping one character for another turns the text into a single flowing paragraph in which
    // line positions still index `text` directly.
    const QString text = QString(m_text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text.isEmpty() || width <= 0)
        return result;
    QTextLayout layout(text, font());
    QTextOption option;
    // Breaks inside a word when it must, so long text without blanks, such as a URL or model key,
    // still fits the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int i = 0; i < m_maxLines; ++i) {
        QTextLine line = layout.createLine();
        // The text ran out before the line limit was reached.
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (i == m_maxLines - 1) {
            // The last allowed line gets all the remaining text and not just the part the layout
            // put on it, so elidedText sees the overflow and adds the dots. A rest that fits comes
            // back unchanged.
            result.append(fontMetrics().elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        result.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return result;
}

int ElidedText::heightForWidth(int width) const
{
    // Counts at least one line, so a widget with empty text keeps its height in the column.
    return qMax<qsizetype>(1, lines(width).size()) * lineHeight();
}

QSize ElidedText::sizeHint() const
{
    const int natural = fontMetrics().horizontalAdvance(m_text) + 2;
    // Long text asks for 480 at most, with the height for that width: an advance of 700 gives 702,
    // capped to 480, and with two lines allowed the hint is two lines high.
    const int width = qMin(natural, 480);
    return QSize(width, heightForWidth(width));
}

QSize ElidedText::minimumSizeHint() const
{
    // A small minimum lets a narrow parent squeeze the text, which is then elided, instead of
    // forcing the parent wider.
    return QSize(24, lineHeight());
}

void ElidedText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    // Uses the active colours even when the window is inactive; only disabling the widget changes
    // the text colour.
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const int height = lineHeight();
    int y = 0;
    for (const QString &line : lines(width())) {
        painter.drawText(QRect(0, y, width(), height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += height;
    }
}

// A tinted box with an icon and a text. The icon is aligned to the top, so it stays by the first
// line when the text takes several.
TintedNotice::TintedNotice(char32_t glyph, const QString &text, QWidget *parent)
    : BoxFrame(Look::primaryTint, parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    auto *mark = new GlyphIcon(glyph, 18, this);
    mark->setColorRole(QPalette::Highlight);
    row->addWidget(mark, 0, Qt::AlignTop);
    row->addWidget(makeLabel(text, TextRole::bodyMedium, Tone::normal, this), 1);
}

// Shows one state of a run. The text is composed once, as in "连接测试：排队中", and then serves both the
// visible label and the announcement.
RunStatusLine::RunStatusLine(const QString &label, const AiServiceRun &run, QWidget *parent)
    : QWidget(parent), m_text(label + QStringLiteral("：") + runStatusText(run.status))
{
    makeLiveText(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (!hasEnded(run.status)) {
        auto *ring = new ProgressRing(14, 2, this);
        ring->setObjectName(QStringLiteral("run-progress"));
        row->addWidget(ring, 0, Qt::AlignVCenter);
    } else {
        // An unknown status counts as ended but not as succeeded, so it shares the mark of a
        // failed run.
        const bool succeeded = run.status == AiServiceRunStatus::succeeded;
        auto *mark = new GlyphIcon(succeeded ? icon::runSucceeded : icon::runFailed, 16, this);
        mark->setColorRole(succeeded ? QPalette::Highlight : QPalette::BrightText);
        row->addWidget(mark, 0, Qt::AlignVCenter);
    }
    row->addWidget(makeLabel(m_text, TextRole::bodyMedium, Tone::normal, this), 1);
    announceLiveText(this, m_text);
}

// One model with its edit and delete buttons. Both callbacks must be set, since a click calls them
// without a check and an empty std::function throws.
ProviderModelRow::ProviderModelRow(const AiServiceModel &model, std::function<void()> edit,
                                   std::function<void()> remove, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("provider-model-") + model.id);
    setMinimumHeight(52);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(model.displayName, TextRole::bodyMedium, Tone::normal, this));
    auto *subtitle = new ElidedText(modelSubtitle(model), 2, this);
    setTextRole(subtitle, TextRole::bodySmall);
    setTone(subtitle, Tone::muted);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);

    auto *editButton = new IconButton(icon::editModel, QStringLiteral("编辑模型"), this);
    editButton->setObjectName(QStringLiteral("edit-model-") + model.id);
    auto *removeButton = new IconButton(icon::deleteModel, QStringLiteral("删除模型"), this);
    removeButton->setObjectName(QStringLiteral("delete-model-") + model.id);
    // Replaces the button's icon with one in the BrightText colour, the role that failed runs use
    // too.
    removeButton->setIcon(glyphIcon(icon::deleteModel, QPalette::BrightText));
    row->addWidget(editButton, 0, Qt::AlignVCenter);
    row->addWidget(removeButton, 0, Qt::AlignVCenter);
    connect(editButton, &QToolButton::clicked, this, [edit = std::move(edit)] { edit(); });
    connect(removeButton, &QToolButton::clicked, this, [remove = std::move(remove)] { remove(); });
}

// Shows the connection as it was when the tile was built. The click handlers hold their own copies
// of it and of the actions, so changed data needs a new tile. All the actions used here must be
// set, as none is checked before its call.
ConnectionTile::ConnectionTile(const AiServiceConnection &connection, bool busy,
                               std::optional<AiServiceRun> verification,
                               std::optional<AiServiceRun> discovery, const ConnectionActions &actions,
                               QWidget *parent)
    : QFrame(parent)
{
    const QString id = connection.id;
    setObjectName(QStringLiteral("connection-tile-") + id);
    setProperty("ovrelCard", QStringLiteral("true"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(tilePadding, tilePadding, tilePadding, tilePadding);
    column->setSpacing(12);

    // Head: identity, utility actions, menu.
    auto *head = new QWidget(this);
    m_identity = new QWidget(head);
    auto *identityRow = new QHBoxLayout(m_identity);
    identityRow->setContentsMargins(0, 0, 0, 0);
    identityRow->setSpacing(12);
    identityRow->addWidget(new KindBadge(kindGlyph(connection.kind), m_identity), 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    auto *name = new ElidedText(connection.name, 2, m_identity);
    name->setObjectName(QStringLiteral("connection-name-") + id);
    setTextRole(name, TextRole::labelLarge);
    auto *baseUrl = new ElidedText(connection.baseUrl, 1, m_identity);
    setTextRole(baseUrl, TextRole::bodySmall);
    setTone(baseUrl, Tone::muted);
    names->addWidget(name);
    names->addWidget(baseUrl);
    identityRow->addLayout(names, 1);

    m_utility = new QWidget(head);
    auto *utilityRow = new QHBoxLayout(m_utility);
    utilityRow->setContentsMargins(0, 0, 0, 0);
    utilityRow->setSpacing(4);
    auto *verify = new IconButton(icon::verify, QStringLiteral("测试连接"), m_utility);
    verify->setObjectName(QStringLiteral("verify-") + id);
    // Each button looks at its own run only, so a running test does not lock the discovery button,
    // nor the other way round.
    verify->setEnabled(runButtonEnabled(verification));
    auto *discover = new IconButton(icon::discover, QStringLiteral("获取模型列表"), m_utility);
    discover->setObjectName(QStringLiteral("discover-") + id);
    discover->setEnabled(runButtonEnabled(discovery));
    utilityRow->addWidget(verify);
    utilityRow->addWidget(discover);
    // While busy, a ring of the button's size stands in for it. It has no click handler, so a
    // second model cannot be added from this tile, and the row keeps its width.
    if (busy) {
        utilityRow->addWidget(ringInPlaceOf(QStringLiteral("add-model-progress-") + id, m_utility));
    } else {
        auto *addModel = new IconButton(icon::addModel, QStringLiteral("添加模型"), m_utility);
        addModel->setObjectName(QStringLiteral("add-model-") + id);
        utilityRow->addWidget(addModel);
        // Captures copies because the constructor's references may be gone by the time of the
        // click. The other handlers do the same.
        connect(addModel, &QToolButton::clicked, this, [f = actions.addModel, connection] { f(connection); });
    }

    auto *menuButton = new IconButton(icon::menu, QStringLiteral("连接操作"), head);
    menuButton->setObjectName(QStringLiteral("connection-actions-") + id);
    // The button is the menu's parent, so the menu is deleted together with it.
    m_menu = new QMenu(menuButton);
    m_menu->setObjectName(QStringLiteral("connection-menu-") + id);
    QAction *edit = m_menu->addAction(QStringLiteral("编辑连接"));
    edit->setObjectName(QStringLiteral("edit-connection-") + id);
    QAction *remove = m_menu->addAction(QStringLiteral("删除连接"));
    remove->setObjectName(QStringLiteral("delete-connection-") + id);
    connect(edit, &QAction::triggered, this, [f = actions.editConnection, connection] { f(connection); });
    connect(remove, &QAction::triggered, this, [f = actions.removeConnection, connection] { f(connection); });
    // No nested event loop: the menu pops up and its actions call back.
    connect(menuButton, &QToolButton::clicked, this, [menuButton, menu = m_menu] {
        // popup() wants screen coordinates; the point is the button's lower left corner, so the
        // menu opens right below it.
        menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
    });
    connect(verify, &QToolButton::clicked, this, [f = actions.verify, connection] { f(connection); });
    connect(discover, &QToolButton::clicked, this, [f = actions.discover, connection] { f(connection); });

    // A layout built with a parent installs itself on that widget and belongs to it, so the
    // pointer need not be kept.
    new TileHeadLayout(head, m_identity, m_utility, menuButton);
    column->addWidget(head);

    // Models.
    if (connection.models.isEmpty()) {
        auto *summary = new QWidget(this);
        summary->setObjectName(QStringLiteral("model-summary-") + id);
        auto *row = new QHBoxLayout(summary);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *glyph = new GlyphIcon(icon::modelSummary, 16, summary);
        glyph->setColorRole(QPalette::PlaceholderText);
        row->addWidget(glyph, 0, Qt::AlignVCenter);
        // The wording for a connection without models comes from the connection itself.
        row->addWidget(makeLabel(connection.modelSummary(), TextRole::bodyMedium, Tone::muted, summary), 1);
        column->addWidget(summary);
    } else {
        auto *models = new QWidget(this);
        auto *list = new QVBoxLayout(models);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(0);
        list->addWidget(makeLabel(QStringLiteral("%1 个模型").arg(connection.models.size()),
                                  TextRole::labelLarge, Tone::normal, models));
        list->addSpacing(6);
        list->addWidget(new Divider(Qt::Horizontal, Divider::Tone::outline, models));
        for (const AiServiceModel &model : connection.models) {
            // Each row gets callbacks bound to its own model together with the connection, so the
            // row needs to know nothing about the connection.
            auto edit = [f = actions.editModel, connection, model] { f(connection, model); };
            auto remove = [f = actions.removeModel, connection, model] { f(connection, model); };
            list->addWidget(new ProviderModelRow(model, edit, remove, models));
        }
        column->addWidget(models);
    }

    // Run lines.
    if (verification) {
        auto *line = new RunStatusLine(QStringLiteral("连接测试"), *verification, this);
        line->setObjectName(QStringLiteral("verification-run-") + id);
        column->addWidget(line);
    }
    if (discovery) {
        auto *line = new RunStatusLine(QStringLiteral("模型列表"), *discovery, this);
        line->setObjectName(QStringLiteral("discovery-run-") + id);
        column->addWidget(line);
    }

    // Facts.
    auto *facts = new QWidget(this);
    facts->setObjectName(QStringLiteral("connection-facts-") + id);
    auto *flow = new FlowLayout(facts, 16, 6);
    // Reads the same list as connectionFacts(), so the widgets and those texts stay in step.
    for (const Fact &fact : factsOf(connection))
        flow->addWidget(factWidget(fact, facts));
    column->addWidget(facts);
}

// Builds the title row, the description, and below them either a card saying that nothing was
// added or one tile for each connection in the given order. `add` must be set unless the group is
// adding, since the button calls it unchecked.
ServiceGroup::ServiceGroup(const ServiceGroupState &state, std::function<void()> add,
                           const ConnectionActions &actions, QWidget *parent)
    : QWidget(parent)
{
    const QString key = kindKey(state.kind);
    setObjectName(QStringLiteral("service-group-") + key);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *glyph = new GlyphIcon(kindGlyph(state.kind), 22, this);
    glyph->setColorRole(QPalette::Highlight);
    header->addWidget(glyph, 0, Qt::AlignVCenter);
    header->addWidget(makeLabel(kindTitle(state.kind), TextRole::titleLarge, Tone::normal, this), 1,
                      Qt::AlignVCenter);
    // While a connection is being added, the ring takes the button's place, so this group offers
    // no way to start another one.
    if (state.adding) {
        header->addWidget(ringInPlaceOf(QStringLiteral("add-connection-progress-") + key, this));
    } else {
        auto *button = new IconButton(icon::groupAdd, QStringLiteral("添加") + kindTitle(state.kind), this);
        button->setObjectName(QStringLiteral("add-connection-") + key);
        connect(button, &QToolButton::clicked, this, [add = std::move(add)] { add(); });
        header->addWidget(button);
    }
    column->addLayout(header);
    column->addSpacing(4);
    column->addWidget(makeLabel(kindDescription(state.kind), TextRole::bodyMedium, Tone::muted, this));
    column->addSpacing(12);

    if (state.connections.isEmpty()) {
        auto *empty = new QFrame(this);
        empty->setObjectName(QStringLiteral("empty-connection-") + key);
        empty->setProperty("ovrelCard", QStringLiteral("true"));
        auto *row = new QHBoxLayout(empty);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(10);
        auto *mark = new GlyphIcon(icon::emptyGroup, 18, empty);
        mark->setColorRole(QPalette::PlaceholderText);
        row->addWidget(mark, 0, Qt::AlignVCenter);
        row->addWidget(makeLabel(QStringLiteral("尚未添加") + kindTitle(state.kind), TextRole::bodyMedium,
                                 Tone::muted, empty),
                       1);
        column->addWidget(empty);
        // The empty card ends the group; the rest of the constructor deals with tiles only.
        return;
    }
    // The column's own spacing is 0, so the gap is added by hand before each tile but the first.
    bool first = true;
    for (const AiServiceConnection &connection : state.connections) {
        if (!first)
            column->addSpacing(12);
        first = false;
        // The state names a single busy connection, so tiles with another id keep their add
        // button.
        const bool busy = state.busyConnectionId == connection.id;
        // Runs are looked up by connection id. An id without an entry leaves the optional empty,
        // and the tile then draws no run line and enables the button.
        std::optional<AiServiceRun> verification;
        if (auto it = state.verificationRuns.constFind(connection.id); it != state.verificationRuns.cend())
            verification = *it;
        std::optional<AiServiceRun> discovery;
        if (auto it = state.discoveryRuns.constFind(connection.id); it != state.discoveryRuns.cend())
            discovery = *it;
        column->addWidget(new ConnectionTile(connection, busy, verification, discovery, actions, this));
    }
}

} // namespace ovrel

#include "moc_ai_service_tiles.cpp"
