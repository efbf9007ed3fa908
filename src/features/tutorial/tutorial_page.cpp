#include "features/tutorial/tutorial_page.h"

#include "navigation/navigator.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/divider.h"
#include "widgets/focus.h"
#include "widgets/glyph_icon.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"
#include "widgets/round_badge.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ovrel {
namespace {

namespace icon {
constexpr char32_t previous = 0xE06E;
constexpr char32_t next = 0xE049;
constexpr char32_t finish = 0xE06C;
constexpr char32_t chevronRight = 0xE06F;
constexpr char32_t check = 0xE226;
constexpr char32_t user = 0xE19F;
constexpr char32_t stop = 0xE083;
constexpr char32_t retry = 0xE148;
constexpr char32_t quote = 0xE239;
constexpr char32_t branch = 0xE0E2;
constexpr char32_t phone = 0xE163;
constexpr char32_t desktop = 0xE11D;
constexpr char32_t web = 0xE0E8;
constexpr char32_t eyeOff = 0xE0BB;
constexpr char32_t shield = 0xE158;
constexpr char32_t fileLock = 0xE31E;
constexpr char32_t imageOff = 0xE1C0;
} // namespace icon

constexpr double tintOpacity = 0.14;

// A widget that repaints itself when the theme changes.
class Themed : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            update();
        QWidget::changeEvent(event);
    }
};

// A glyph in the primary or the muted colour, following the theme.
GlyphIcon *glyph(char32_t codePoint, int size, bool primary, QWidget *parent)
{
    auto *icon = new GlyphIcon(codePoint, size, parent);
    icon->setColorRole(primary ? QPalette::Highlight : QPalette::PlaceholderText);
    return icon;
}

// The card of a lesson: surface colour, outline border, rounded corners, 20 pixels inside.
class DemoSurface final : public Themed
{
public:
    explicit DemoSurface(QWidget *parent = nullptr) : Themed(parent)
    {
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(20, 20, 20, 20);
        m_column->setSpacing(12);
    }
    QVBoxLayout *column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintBox(painter, rect(),
                 {.fill = &OvrelColorScheme::surface,
                  .border = &OvrelColorScheme::outline,
                  .radius = qreal(currentTheme().shapes().cardRadius)});
    }

private:
    QVBoxLayout *m_column;
};

// A label and a value on one line, the value cut with an ellipsis.
class DemoRow final : public QWidget
{
public:
    DemoRow(const QString &label, const QString &value, QWidget *parent = nullptr)
        : QWidget(parent), m_value(value)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(0);
        QLabel *name = makeLabel(label, TextRole::bodySmall, Tone::muted, this);
        name->setWordWrap(false);
        name->setFixedWidth(86);
        row->addWidget(name);
        m_label = makeLabel(value, TextRole::bodyMedium, Tone::normal, this);
        m_label->setWordWrap(false);
        m_label->setMinimumWidth(0);
        m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(m_label, 1);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_label->setText(m_label->fontMetrics().elidedText(m_value, Qt::ElideRight, m_label->width()));
    }

private:
    QString m_value;
    QLabel *m_label;
};

QWidget *demoStatus(QWidget *parent)
{
    auto *status = new QWidget(parent);
    auto *row = new QHBoxLayout(status);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(glyph(icon::check, 18, true, status));
    row->addWidget(makeLabel(QStringLiteral("演练检查通过"), TextRole::labelLarge, Tone::primary, status));
    row->addStretch(1);
    return status;
}

// A box that looks like a filled text field, with a placeholder.
class FieldBox final : public Themed
{
public:
    FieldBox(const QString &placeholder, QWidget *parent = nullptr)
        : Themed(parent), m_placeholder(placeholder)
    {
        setMinimumHeight(48);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return QSize(240, 48); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const OvrelTheme &theme = currentTheme();
        QPainter painter(this);
        paintBox(painter, rect(),
                 {.fill = &OvrelColorScheme::surfaceContainer,
                  .border = &OvrelColorScheme::outline,
                  .radius = qreal(theme.shapes().fieldRadius)});
        painter.setPen(theme.colors().mutedText);
        painter.setFont(OvrelTheme::font(TextRole::bodyMedium));
        const QRect text = rect().adjusted(theme.shapes().fieldPaddingHorizontal, 0,
                                           -theme.shapes().fieldPaddingHorizontal, 0);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(m_placeholder, Qt::ElideRight, text.width()));
    }

private:
    QString m_placeholder;
};

QWidget *demoField(const QString &label, const QString &placeholder, QWidget *parent)
{
    auto *field = new QWidget(parent);
    auto *column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(makeLabel(label, TextRole::bodySmall, Tone::muted, field));
    column->addWidget(new FieldBox(placeholder, field));
    return field;
}

// An empty chat bubble 58 high, as wide as a share of the card.
class NeutralBubble final : public Themed
{
public:
    NeutralBubble(bool right, double share, QWidget *parent = nullptr)
        : Themed(parent), m_right(right), m_share(share)
    {
        setFixedHeight(58);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qreal width = this->width() * m_share;
        const QRectF bubble(m_right ? this->width() - width : 0, 0, width, height());
        QPainter painter(this);
        paintBox(painter, bubble,
                 {m_right ? &OvrelColorScheme::primary : &OvrelColorScheme::surfaceContainer,
                  m_right ? tintOpacity : 1.0, &OvrelColorScheme::outline, 1.0, 14});
    }

private:
    bool m_right;
    double m_share;
};

QWidget *demoTool(char32_t codePoint, const QString &label, QWidget *parent)
{
    auto *tool = new QWidget(parent);
    auto *column = new QVBoxLayout(tool);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(6);
    column->addWidget(glyph(codePoint, 20, false, tool), 0, Qt::AlignHCenter);
    QLabel *name = makeLabel(label, TextRole::bodySmall, Tone::muted, tool);
    name->setAlignment(Qt::AlignHCenter);
    column->addWidget(name);
    return tool;
}

QWidget *iconLine(char32_t codePoint, const QString &text, const QString &trailing, QWidget *parent)
{
    auto *line = new QWidget(parent);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    row->addWidget(glyph(codePoint, 20, false, line));
    QLabel *label = makeLabel(text, TextRole::bodyMedium, Tone::normal, line);
    row->addWidget(label, 1);
    if (!trailing.isEmpty())
        row->addWidget(makeLabel(trailing, TextRole::bodySmall, Tone::muted, line));
    return line;
}

QWidget *lessonHeader(const QString &step, const QString &title, const QString &lead, QWidget *parent)
{
    auto *header = new QWidget(parent);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel *stepLabel = makeLabel(step, TextRole::bodySmall, Tone::primary, header);
    QFont stepFont = stepLabel->font();
    stepFont.setWeight(QFont::DemiBold);
    stepLabel->setFont(stepFont);
    stepLabel->setStyleSheet(QStringLiteral("font-weight: 600;"));
    column->addWidget(stepLabel);
    column->addWidget(makeLabel(title, TextRole::headlineMedium, Tone::normal, header));
    column->addWidget(makeLabel(lead, TextRole::bodyLarge, Tone::muted, header));
    return header;
}

void addSeparated(QVBoxLayout *column, const QList<QWidget *> &rows, QWidget *parent)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            column->addWidget(new Divider(Qt::Horizontal, Divider::Tone::outline, parent));
        column->addWidget(rows[i]);
    }
}

// The lesson of one chapter: its header and its card.
QWidget *lesson(int index)
{
    struct Texts
    {
        QString step, title, lead;
    };
    static const Texts texts[] = {
        {QStringLiteral("第 1 步"), QStringLiteral("连接自己的 AI 服务"),
         QStringLiteral("聊天、视觉和图片生成分别配置。这里使用固定演练数据，不会联网。")},
        {QStringLiteral("第 2 步"), QStringLiteral("从新建聊天创建人格"),
         QStringLiteral("人格没有单独底栏入口。名称必填，其余内容由你决定。")},
        {QStringLiteral("第 3 步"), QStringLiteral("掌握对话操作"),
         QStringLiteral("消息可以停止、重试、引用和分支。演练消息不代表任何人物。")},
        {QStringLiteral("第 4 步"), QStringLiteral("识别同步状态"),
         QStringLiteral("各端使用同一账号同步。冲突会保留草稿，不会静默覆盖。")},
        {QStringLiteral("第 5 步"), QStringLiteral("密钥只用于你的请求"),
         QStringLiteral("保存后的 Key 不返回明文，也不会进入导出、日志、截图或管理后台。")},
    };
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tutorial-lesson-%1").arg(index));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 32);
    column->setSpacing(20);
    const Texts &text = texts[index];
    column->addWidget(lessonHeader(text.step, text.title, text.lead, page));
    auto *card = new DemoSurface(page);
    QVBoxLayout *inside = card->column();
    switch (index) {
    case 0:
        addSeparated(
            inside,
            {new DemoRow(QStringLiteral("名称"), QStringLiteral("演练连接"), card),
             new DemoRow(QStringLiteral("Base URL"), QStringLiteral("https://provider.example.com/v1"), card),
             new DemoRow(QStringLiteral("API Key"), QStringLiteral("••••••••••••••••"), card),
             new DemoRow(QStringLiteral("模型"), QStringLiteral("example-model"), card)},
            card);
        inside->addWidget(demoStatus(card));
        break;
    case 1: {
        RoundBadge::Look avatar;
        avatar.diameter = 72;
        avatar.glyphColor = &OvrelColorScheme::mutedText;
        inside->addWidget(new RoundBadge(icon::user, avatar, card), 0, Qt::AlignHCenter);
        inside->addWidget(demoField(QStringLiteral("名称"), QStringLiteral("填写人格名称"), card));
        inside->addWidget(demoField(QStringLiteral("性格与说话方式"), QStringLiteral("可选"), card));
        inside->addWidget(
            demoField(QStringLiteral("初始场景"), QStringLiteral("留空时先生成可编辑故事草案"), card));
        break;
    }
    case 2: {
        inside->addWidget(new NeutralBubble(true, 0.54, card));
        inside->addWidget(new NeutralBubble(false, 0.78, card));
        auto *tools = new QHBoxLayout;
        tools->setSpacing(16);
        tools->addStretch(1);
        tools->addWidget(demoTool(icon::stop, QStringLiteral("停止"), card));
        tools->addWidget(demoTool(icon::retry, QStringLiteral("重试"), card));
        tools->addWidget(demoTool(icon::quote, QStringLiteral("引用"), card));
        tools->addWidget(demoTool(icon::branch, QStringLiteral("分支"), card));
        tools->addStretch(1);
        inside->addLayout(tools);
        break;
    }
    case 3:
        addSeparated(inside,
                     {iconLine(icon::phone, QStringLiteral("Android"), QStringLiteral("已同步"), card),
                      iconLine(icon::desktop, QStringLiteral("Windows"), QStringLiteral("同步中"), card),
                      iconLine(icon::web, QStringLiteral("Web"), QStringLiteral("等待同步"), card)},
                     card);
        break;
    default:
        addSeparated(
            inside,
            {iconLine(icon::eyeOff, QStringLiteral("保存后不可查看明文"), QString(), card),
             iconLine(icon::shield, QStringLiteral("管理员无权读取"), QString(), card),
             iconLine(icon::fileLock, QStringLiteral("账号导出不包含 Key"), QString(), card),
             iconLine(icon::imageOff, QStringLiteral("未配置图片服务时只发送文字"), QString(), card)},
            card);
        break;
    }
    column->addWidget(card);
    column->addStretch(1);
    return page;
}

bool isActivationKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select;
}

// A row of the chapter list or a tile of the chapter strip.
class ChapterButton final : public QAbstractButton
{
public:
    ChapterButton(bool tile, const TutorialPage::Chapter &chapter, QWidget *parent)
        : QAbstractButton(parent), m_tile(tile), m_icon(chapter.icon)
    {
        setText(chapter.title);
        setAccessibleName(chapter.title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        if (tile) {
            setFixedSize(44, 44);
            setPlainToolTip(this, chapter.title);
        } else {
            setFixedHeight(48);
        }
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (isActivationKey(event->key()) && !event->isAutoRepeat()) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            update();
        QAbstractButton::changeEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        const OvrelTheme &theme = currentTheme();
        const OvrelColorScheme &colors = theme.colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The fills lie within the tile's outline, half a pixel in, also where there is no outline.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = theme.shapes().listTileRadius;
        const auto fill = [&](QColor OvrelColorScheme::*role, double opacity) {
            paintBox(painter, box, {.fill = role, .fillOpacity = opacity, .radius = radius});
        };
        if (m_tile) {
            fill(&OvrelColorScheme::surface, 1.0);
            if (m_selected)
                fill(&OvrelColorScheme::primary, tintOpacity);
            paintBox(painter, rect(),
                     {.border = m_selected ? &OvrelColorScheme::primary : &OvrelColorScheme::outline,
                      .radius = radius});
        } else if (m_selected) {
            fill(&OvrelColorScheme::primary, tintOpacity);
        } else if (underMouse()) {
            fill(&OvrelColorScheme::text, 0.05);
        }
        if (hasFocus())
            fill(&OvrelColorScheme::primary, theme.shapes().focusOpacity);
        painter.setPen(m_selected ? colors.primary : colors.mutedText);
        painter.setFont(iconFont(20));
        if (m_tile) {
            painter.drawText(rect(), Qt::AlignCenter, glyphText(m_icon));
            return;
        }
        painter.drawText(QRect(12, 0, 20, height()), Qt::AlignCenter, glyphText(m_icon));
        painter.setPen(m_selected ? colors.primary : colors.text);
        painter.setFont(OvrelTheme::font(TextRole::labelLarge));
        painter.drawText(QRect(44, 0, width() - 44 - 36, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (m_selected) {
            painter.setPen(colors.primary);
            painter.setFont(iconFont(18));
            painter.drawText(QRect(width() - 32, 0, 20, height()), Qt::AlignCenter,
                             glyphText(icon::chevronRight));
        }
    }

private:
    bool m_tile;
    char32_t m_icon;
    bool m_selected = false;
};

// Holds the lesson at most 760 wide, centred.
class CentredColumn final : public QWidget
{
public:
    explicit CentredColumn(QWidget *child) : m_child(child)
    {
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(0, 0, 0, 0);
        child->setMaximumWidth(QWIDGETSIZE_MAX);
        m_row->addWidget(child);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        const int side = qMax(0, (width() - maxWidth) / 2);
        m_row->setContentsMargins(side, 0, side, 0);
        QWidget::resizeEvent(event);
    }

private:
    static constexpr int maxWidth = 760;
    QWidget *m_child;
    QHBoxLayout *m_row;
};

class SurfaceBar final : public Themed
{
public:
    using Themed::Themed;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const OvrelColorScheme &colors = currentTheme().colors();
        QPainter painter(this);
        painter.fillRect(rect(), colors.surface);
        painter.fillRect(QRect(0, 0, width(), 1), colors.outline);
    }
};

} // namespace

const QList<TutorialPage::Chapter> &TutorialPage::chapters()
{
    static const QList<Chapter> list = {
        {QStringLiteral("添加 AI 服务"), 0xE1BB}, // bot
        {QStringLiteral("创建人格"), 0xE1A2},     // user-plus
        {QStringLiteral("开始聊天"), 0xE117},     // message-square
        {QStringLiteral("多端同步"), 0xE6E3},     // cloud-sync
        {QStringLiteral("隐私与密钥"), 0xE4A3},   // key-round
    };
    return list;
}

TutorialPage::TutorialPage(Navigator *navigator, QWidget *parent) : QWidget(parent), m_navigator(navigator)
{
    setObjectName(QStringLiteral("tutorial-page"));
    // The app bar.
    const PageScaffold scaffold = buildPageScaffold(
        this, {.title = QStringLiteral("教程"), .backKey = QStringLiteral("tutorial-back-button")});
    QVBoxLayout *outer = scaffold.layout;
    const PageAppBar &bar = scaffold.bar;
    bar.row->setContentsMargins(4, 4, 16, 4);
    connect(bar.back, &QAbstractButton::clicked, this, [this] {
        if (m_navigator)
            m_navigator->pop();
    });
    QLabel *local = makeLabel(QStringLiteral("本地演练"), TextRole::bodySmall, Tone::primary, bar.bar);
    local->setWordWrap(false);
    local->setStyleSheet(QStringLiteral("font-weight: 600;"));
    bar.row->addWidget(local);
    outer->addWidget(new Divider(Qt::Horizontal, Divider::Tone::outline, this));

    // The chapter strip of the narrow layout.
    m_strip = new QScrollArea(this);
    m_strip->setFocusPolicy(Qt::NoFocus); // its controls are the Tab stops
    auto *stripArea = static_cast<QScrollArea *>(m_strip);
    stripArea->setFrameShape(QFrame::NoFrame);
    stripArea->setFixedHeight(64);
    stripArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripArea->setWidgetResizable(true);
    setSurface(stripArea, "transparent");
    auto *tiles = new QWidget;
    setSurface(tiles, "transparent");
    auto *tileRow = new QHBoxLayout(tiles);
    tileRow->setContentsMargins(16, 10, 16, 10);
    tileRow->setSpacing(8);
    for (int i = 0; i < chapters().size(); ++i) {
        auto *tile = new ChapterButton(true, chapters()[i], tiles);
        tile->setObjectName(QStringLiteral("tutorial-strip-%1").arg(i));
        connect(tile, &QAbstractButton::clicked, this, [this, i] { select(i); });
        tileRow->addWidget(tile);
        m_tiles.append(tile);
    }
    tileRow->addStretch(1);
    stripArea->setWidget(tiles);
    outer->addWidget(m_strip);
    m_stripRule = new Divider(Qt::Horizontal, Divider::Tone::outline, this);
    outer->addWidget(m_stripRule);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // The chapter list of the wide layout.
    m_list = new QWidget(this);
    m_list->setFixedWidth(248);
    auto *listColumn = new QVBoxLayout(m_list);
    listColumn->setContentsMargins(12, 16, 12, 16);
    listColumn->setSpacing(6);
    for (int i = 0; i < chapters().size(); ++i) {
        auto *row = new ChapterButton(false, chapters()[i], m_list);
        row->setObjectName(QStringLiteral("tutorial-chapter-%1").arg(i));
        connect(row, &QAbstractButton::clicked, this, [this, i] { select(i); });
        listColumn->addWidget(row);
        m_rows.append(row);
    }
    listColumn->addStretch(1);
    body->addWidget(m_list);
    m_listRule = new Divider(Qt::Vertical, Divider::Tone::outline, this);
    body->addWidget(m_listRule);
    m_lessonHost = new QWidget(this);
    m_lessonLayout = new QVBoxLayout(m_lessonHost);
    m_lessonLayout->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_lessonHost, 1);
    outer->addLayout(body, 1);

    // The step bar of the narrow layout.
    m_actions = new SurfaceBar(this);
    m_actions->setObjectName(QStringLiteral("tutorial-actions"));
    auto *actionRow = new QHBoxLayout(m_actions);
    actionRow->setContentsMargins(12, 9, 16, 8);
    m_previous = new IconButton(icon::previous, QStringLiteral("上一步"), m_actions);
    m_previous->setObjectName(QStringLiteral("tutorial-previous-button"));
    connect(m_previous, &QAbstractButton::clicked, this, [this] { select(m_selected - 1); });
    actionRow->addWidget(m_previous);
    actionRow->addStretch(1);
    m_position = makeLabel(QString(), TextRole::labelLarge, Tone::normal, m_actions);
    m_position->setObjectName(QStringLiteral("tutorial-position"));
    m_position->setWordWrap(false);
    actionRow->addWidget(m_position);
    actionRow->addStretch(1);
    m_next = new OvrelButton(ButtonKind::filled, QStringLiteral("下一步"), m_actions);
    m_next->setObjectName(QStringLiteral("tutorial-next-button"));
    connect(m_next, &QPushButton::clicked, this, &TutorialPage::next);
    actionRow->addWidget(m_next);
    outer->addWidget(m_actions);

    applyLayout();
    render();
}

bool TutorialPage::showsWideLayout() const
{
    return !m_list->isHidden();
}

void TutorialPage::select(int index)
{
    if (index < 0 || index >= chapters().size())
        return;
    m_selected = index;
    render();
}

void TutorialPage::next()
{
    if (m_selected + 1 >= chapters().size()) {
        if (m_navigator)
            m_navigator->pop();
        return;
    }
    select(m_selected + 1);
}

void TutorialPage::render()
{
    for (int i = 0; i < m_rows.size(); ++i)
        static_cast<ChapterButton *>(m_rows[i])->setSelected(i == m_selected);
    for (int i = 0; i < m_tiles.size(); ++i)
        static_cast<ChapterButton *>(m_tiles[i])->setSelected(i == m_selected);
    m_previous->setEnabled(m_selected > 0);
    m_position->setText(QStringLiteral("%1 / %2").arg(m_selected + 1).arg(chapters().size()));
    const bool last = m_selected + 1 == chapters().size();
    m_next->setLabel(last ? QStringLiteral("完成") : QStringLiteral("下一步"));
    m_next->setGlyph(last ? icon::finish : icon::next);

    // A new scroll view per chapter: every chapter opens at its top.
    if (m_lesson && m_lesson->property("chapter").toInt() == m_selected)
        return;
    if (m_lesson) {
        m_lessonLayout->removeWidget(m_lesson);
        m_lesson->hide();
        m_lesson->deleteLater();
    }
    m_lesson = new QScrollArea(m_lessonHost);
    m_lesson->setObjectName(QStringLiteral("tutorial-lesson-view"));
    m_lesson->setProperty("chapter", m_selected);
    m_lesson->setFrameShape(QFrame::NoFrame);
    m_lesson->setWidgetResizable(true);
    m_lesson->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSurface(m_lesson, "transparent");
    auto *centre = new CentredColumn(lesson(m_selected));
    setSurface(centre, "transparent");
    m_lesson->setWidget(centre);
    m_lessonLayout->addWidget(m_lesson);
}

void TutorialPage::applyLayout()
{
    const bool wide = usesWideLayout(width());
    m_list->setVisible(wide);
    m_listRule->setVisible(wide);
    m_strip->setVisible(!wide);
    m_stripRule->setVisible(!wide);
    m_actions->setVisible(!wide);
}

void TutorialPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

void TutorialPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *chapter = m_rows.value(m_selected);
    if (!chapter || !chapter->isVisibleTo(this))
        chapter = m_tiles.value(m_selected);
    focusShownPage(this, chapter);
}

} // namespace ovrel

#include "moc_tutorial_page.cpp"
