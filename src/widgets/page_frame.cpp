/*
 * Builds the skeleton of a page: app bar, vertical scroll area, centred column and, for PageFrame,
 * a header above the content. Both buildPageScaffold and PageFrame get their column from
 * addCentredColumn, which gets its canvas from preparePageScrollArea. The header's geometry comes
 * from HeaderLayout, which asks PageFrame::actionsWrap whether title and actions share a line and
 * FlowLayout how wide the actions are.
 */
#include "widgets/page_frame.h"

#include "theme/styling.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/plain_text.h"
#include "widgets/scroll_canvas.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace ovrel {
namespace {

// Width the label needs without wrapping: its longest newline-separated line, plus one pixel of
// slack because horizontalAdvance returns whole pixels. Empty text gives 1.
int naturalWidth(const QLabel *label)
{
    int widest = 0;
    for (const QString &line : label->text().split(QLatin1Char('\n')))
        widest = qMax(widest, label->fontMetrics().horizontalAdvance(line));
    return widest + 1;
}

// Title block at the start and actions at the end of one line; the actions below when they do not fit.
class HeaderLayout : public QLayout
{
public:
    HeaderLayout(QWidget *parent, QWidget *titleBlock, QLabel *title, QLabel *subtitle, QWidget *actions)
        : QLayout(parent), m_title(title), m_subtitle(subtitle)
    {
        setContentsMargins(0, 0, 0, 0);
        // The layout owns these items but not the widgets in them; addChildWidget parents the
        // widgets to the header, which deletes them.
        m_titleItem = new QWidgetItem(titleBlock);
        if (actions)
            m_actionsItem = new QWidgetItem(actions);
        addChildWidget(titleBlock);
        if (actions)
            addChildWidget(actions);
    }
    ~HeaderLayout() override
    {
        delete m_titleItem;
        delete m_actionsItem;
    }

    // The items are fixed at construction, so adding does nothing and takeAt never gives one away;
    // the destructor can therefore delete both.
    void addItem(QLayoutItem *) override {}
    int count() const override { return m_actionsItem ? 2 : 1; }
    QLayoutItem *itemAt(int index) const override
    {
        if (index == 0)
            return m_titleItem;
        if (index == 1)
            return m_actionsItem;
        return nullptr;
    }
    QLayoutItem *takeAt(int) override { return nullptr; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // Measures with the same code that places the items, so the reported height matches what
    // setGeometry lays out.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override
    {
        const int width = titleWidth(PageFrame::titleBlockMaxWidth) + PageFrame::headerGap + actionsWidth();
        return QSize(width, heightForWidth(width));
    }
    // Zero lets the column become narrower than the title and actions side by side, which is what
    // makes wrapping possible; the height comes from heightForWidth.
    QSize minimumSize() const override { return QSize(0, 0); }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // The wider of title and subtitle, capped by titleBlockMaxWidth and the available width. With
    // labels of 300 and 420 in 1000 it is 420; in 350 it is 350 and the text wraps.
    int titleWidth(int available) const
    {
        const int natural = qMax(naturalWidth(m_title), naturalWidth(m_subtitle));
        return qMax(0, std::min({natural, PageFrame::titleBlockMaxWidth, available}));
    }
    int actionsWidth() const
    {
        if (!m_actionsItem || m_actionsItem->isEmpty())
            return 0;
        // The cast is unchecked: the actions widget must carry a FlowLayout, which the PageFrame
        // constructor installs before it creates this layout. An empty item, such as a hidden
        // actions widget, counts as width 0.
        auto *flow = static_cast<FlowLayout *>(m_actionsItem->widget()->layout());
        return flow->singleLineWidth();
    }
    int itemHeight(QLayoutItem *item, int width) const
    {
        return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }
    // Returns the height needed at the width of `rect`, and moves the items only when `apply` is
    // true. Any change to the placement must change the returned height too, or the header would
    // be given the wrong room.
    int arrange(const QRect &rect, bool apply) const
    {
        const int available = rect.width();
        const int titleW = titleWidth(available);
        const int titleH = itemHeight(m_titleItem, titleW);
        if (apply)
            m_titleItem->setGeometry(QRect(rect.x(), rect.y(), titleW, titleH));
        if (!m_actionsItem || m_actionsItem->isEmpty())
            return titleH;
        const int actionsW = qMin(actionsWidth(), available);
        // With a title of 300 and actions of 200 in a header of 600, 516 fits, so the actions
        // start at x = 400, flush with the far edge.
        if (!PageFrame::actionsWrap(available, titleW, actionsWidth())) {
            const int actionsH = itemHeight(m_actionsItem, actionsW);
            if (apply)
                m_actionsItem->setGeometry(
                    QRect(rect.x() + available - actionsW, rect.y(), actionsW, actionsH));
            return qMax(titleH, actionsH);
        }
        // Below the title the actions get the full width, where FlowLayout may break them into
        // several rows; 12 separates them from the title block.
        const int actionsH = itemHeight(m_actionsItem, available);
        if (apply)
            m_actionsItem->setGeometry(QRect(rect.x(), rect.y() + titleH + 12, available, actionsH));
        return titleH + 12 + actionsH;
    }

    QLabel *m_title;
    QLabel *m_subtitle;
    QLayoutItem *m_titleItem;
    QLayoutItem *m_actionsItem = nullptr;
};

} // namespace

QWidget *preparePageScrollArea(QScrollArea *area)
{
    // Not a Tab stop: it has no visible focus of its own, and its content's controls scroll it.
    area->setFocusPolicy(Qt::NoFocus);
    area->verticalScrollBar()->setAccessibleName(QStringLiteral("页面滚动条"));
    area->setFrameShape(QFrame::NoFrame);
    // The canvas follows the viewport's width, so content reflows instead of needing the
    // horizontal scroll bar that is switched off next.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSurface(area, "page");
    // The canvas has no parent until the caller passes it to setWidget, which hands it to the
    // area.
    auto *canvas = new ScrollCanvas;
    setSurface(canvas, "page");
    return canvas;
}

QWidget *addCentredColumn(QScrollArea *area, int maxWidth)
{
    QWidget *canvas = preparePageScrollArea(area);
    auto *centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->setSpacing(0);
    auto *column = new QWidget(canvas);
    column->setMaximumWidth(maxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centring->addStretch(0);
    // The column's stretch of 1 beats the spacers' 0, so it grows first; once it reaches maxWidth
    // the spacers split the rest. A 1000 px canvas with a 680 column leaves 160 on each side.
    centring->addWidget(column, 1, Qt::AlignTop);
    centring->addStretch(0);
    // Set after the layout is in place, because QScrollArea needs the widget's layout to exist by
    // then.
    area->setWidget(canvas);
    return column;
}

PageAppBar makePageAppBar(QWidget *parent, const QString &title, const QString &backKey)
{
    constexpr char32_t backGlyph = 0xE048; // arrow-left
    PageAppBar out{};
    out.bar = new QWidget(parent);
    setSurface(out.bar, "page");
    out.bar->setFixedHeight(56);
    out.row = new QHBoxLayout(out.bar);
    out.row->setContentsMargins(8, 0, 16, 0);
    out.row->setSpacing(8);
    out.back = new IconButton(backGlyph, QStringLiteral("返回"), out.bar);
    out.back->setObjectName(backKey);
    out.row->addWidget(out.back);
    out.title = makeHeading(title, TextRole::titleLarge, out.bar);
    // makeHeading turns wrapping on; the fixed-height bar needs a single line.
    out.title->setWordWrap(false);
    out.row->addWidget(out.title, 1);
    return out;
}

PageScaffold buildPageScaffold(QWidget *page, const PageScaffoldOptions &options)
{
    // Value initialisation makes every pointer null, so parts the options leave out can be tested
    // for.
    PageScaffold out{};
    out.layout = new QVBoxLayout(page);
    out.layout->setContentsMargins(0, 0, 0, 0);
    out.layout->setSpacing(0);
    // The back key decides whether there is a bar; without it the title is ignored.
    if (!options.backKey.isEmpty()) {
        out.bar = makePageAppBar(page, options.title, options.backKey);
        if (options.compactBar) {
            // setFixedHeight set both minimum and maximum, so both have to be released before the
            // bar can grow with a wrapped title.
            out.bar.bar->setMinimumHeight(0);
            out.bar.bar->setMaximumHeight(QWIDGETSIZE_MAX);
            out.bar.row->setContentsMargins(8, 8, 8, 8);
            out.bar.title->setWordWrap(true);
        }
        out.layout->addWidget(out.bar.bar);
    }
    if (options.columnMaxWidth > 0) {
        out.scroll = new QScrollArea(page);
        out.column = addCentredColumn(out.scroll, options.columnMaxWidth);
        out.layout->addWidget(out.scroll, 1);
    }
    return out;
}

// An exact fit stays on one line: title 300, gap 16 and actions 200 need 516, so 516 does not wrap
// and 515 does. Without actions there is nothing to wrap.
bool PageFrame::actionsWrap(int available, int titleBlockWidth, int actionsWidth)
{
    if (actionsWidth <= 0)
        return false;
    return titleBlockWidth + headerGap + actionsWidth > available;
}

PageFrame::PageFrame(const QString &title, const QString &subtitle, QList<QWidget *> actions, QWidget *child,
                     int maxWidth, QWidget *parent)
    : QScrollArea(parent), m_child(child), m_maxWidth(maxWidth)
{
    m_column = addCentredColumn(this, maxWidth);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(m_column);
    m_titleBlock = new QWidget(header);
    auto *titleColumn = new QVBoxLayout(m_titleBlock);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(4);
    m_title = makeHeading(title, TextRole::headlineMedium, m_titleBlock);
    m_subtitle = makeLabel(subtitle, TextRole::bodyMedium, Tone::muted, m_titleBlock);
    titleColumn->addWidget(m_title);
    titleColumn->addWidget(m_subtitle);
    // With no actions m_actions stays null, which HeaderLayout accepts and actionsRow() returns.
    if (!actions.isEmpty()) {
        m_actions = new QWidget(header);
        auto *flow = new FlowLayout(m_actions, 8, 8);
        for (QWidget *action : actions)
            flow->addWidget(action);
    }
    // Passing `header` as parent installs the layout on it, and the header then owns it.
    new HeaderLayout(header, m_titleBlock, m_title, m_subtitle, m_actions);

    auto *headerBox = new QVBoxLayout;
    headerBox->setContentsMargins(24, 24, 24, 0);
    headerBox->addWidget(header);
    column->addLayout(headerBox);

    auto *contentBox = new QVBoxLayout;
    contentBox->setContentsMargins(24, 24, 24, 40);
    // A null child leaves just the padding of the content area.
    if (child)
        contentBox->addWidget(child);
    column->addLayout(contentBox);
    column->addStretch(1);
}

} // namespace ovrel

#include "moc_page_frame.cpp"
