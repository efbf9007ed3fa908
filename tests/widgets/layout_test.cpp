/*
 * Probes layout code on both sides of the widths where it changes its mind. Plain calculations
 * such as the empty section's padding and the header's wrap decision are run through tables of
 * numbers, and widget tests then resize a real window and read the geometry back. Widgets go on
 * screen before their geometry is read, and where layout work is posted the event loop runs once
 * first. The last test needs no widget: it lays text out with QTextLayout and looks at where the
 * lines start.
 */
#include "widgets/buttons.h"
#include "widgets/empty_section.h"
#include "widgets/flow_layout.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

// The fixed size makes minimum, hint and maximum equal, so the sums in the tests come out exact.
// The box has no parent yet; a layout it is added to reparents it to the layout's widget, which
// then deletes it.
QWidget *fixedBox(int width, int height)
{
    auto *box = new QWidget;
    box->setFixedSize(width, height);
    return box;
}

TEST(EmptySectionTest, VerticalPaddingFollowsTheWindowWidth)
{
    // 400 is the last narrow width and 401 the first wide one; 0 covers a window that has no width
    // yet.
    const std::pair<int, int> rows[] = {{0, 12}, {320, 12}, {400, 12}, {401, 32}, {1280, 32}};
    for (const auto &[width, padding] : rows)
        EXPECT_EQ(EmptySection::verticalPadding(width), padding) << width;
}

TEST(EmptySectionTest, AppliesThePaddingOnResizeAt400And401)
{
    auto *button = new QPushButton(QStringLiteral("重试"));
    EmptySection section(0xE0F7, QStringLiteral("<b>没有内容</b>"), QStringLiteral("这里还是空的"), button);
    section.resize(400, 300);
    // Qt holds back the resize event of a hidden widget until it is shown. From here on each
    // resize() delivers its event at once, so the margins can be read without running the event
    // loop.
    section.show();
    EXPECT_EQ(section.layout()->contentsMargins(), QMargins(20, 12, 20, 12));
    section.resize(401, 300);
    EXPECT_EQ(section.layout()->contentsMargins(), QMargins(20, 32, 20, 32));
    // Going back to 400 shows that the narrow padding returns, not only that the wide one is set
    // once.
    section.resize(400, 300);
    EXPECT_EQ(section.layout()->contentsMargins().top(), 12);
    // A QLabel left at its default format would take the title's tags for rich text and show it
    // bold.
    EXPECT_EQ(section.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(section.messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(section.action(), button);
    EXPECT_EQ(button->parent(), &section);
}

TEST(EmptySectionTest, InsideAPageItFollowsTheWindowNotItsOwnWidth)
{
    QWidget window;
    auto *section = new EmptySection(0xE0F7, QStringLiteral("空"), QStringLiteral("空"), nullptr, &window);
    // At 300 wide the section would get 12 by its own width, while the 800 window asks for 32. No
    // layout manages it, so the later resize to 390 leaves its own size alone and the padding has
    // to change on the window's resize.
    section->setGeometry(0, 0, 300, 200);
    window.resize(800, 600);
    window.show();
    EXPECT_EQ(section->layout()->contentsMargins().top(), 32);
    window.resize(390, 600);
    EXPECT_EQ(section->layout()->contentsMargins().top(), 12);
}

TEST(FlowLayoutTest, WrapsWhenTheWidthRunsOut)
{
    QWidget host;
    auto *flow = new FlowLayout(&host, 8, 10);
    for (int i = 0; i < 3; ++i)
        flow->addWidget(fixedBox(100, 20));
    struct Row
    {
        int width;
        int height;
    };
    // 3 x 100 + 2 x 8 = 316 on one line.
    const Row rows[] = {{316, 20}, {315, 50}, {208, 50}, {207, 80}, {100, 80}};
    // 208 = 2 x 100 + 8 still holds two boxes on a line, so two lines give 20 + 10 + 20 = 50. At
    // 207 each box gets its own line: 3 x 20 + 2 x 10 = 80.
    for (const Row &row : rows)
        EXPECT_EQ(flow->heightForWidth(row.width), row.height) << row.width;
    EXPECT_EQ(flow->singleLineWidth(), 316);
}

TEST(PageFrameTest, ActionsWrapWhenTitleBlockAndActionsDoNotFit)
{
    struct Row
    {
        int available, title, actions;
        bool wraps;
    };
    // Title and actions need 16 between them: 300 + 16 + 200 = 516 fits and 515 wraps, as do 680 +
    // 16 + 304 = 1000 and 999. With actions of width 0 nothing wraps, even where the title alone
    // is wider than the room.
    const Row rows[] = {
        {800, 300, 200, false}, {516, 300, 200, false},  {515, 300, 200, true},
        {400, 680, 0, false},   {1000, 680, 304, false}, {999, 680, 304, true},
    };
    for (const Row &row : rows)
        EXPECT_EQ(PageFrame::actionsWrap(row.available, row.title, row.actions), row.wraps)
            << row.available << " " << row.title << " " << row.actions;
}

TEST(PageFrameTest, ActionsMoveUnderTheTitleInANarrowWindow)
{
    QList<QWidget *> actions{new QPushButton(QStringLiteral("新建连接")),
                             new QPushButton(QStringLiteral("刷新"))};
    auto *child = fixedBox(200, 100);
    PageFrame frame(QStringLiteral("AI 服务"), QStringLiteral("管理你的模型连接"), actions, child, 840);
    frame.resize(1200, 700);
    frame.show();
    // Lets posted layout requests run; before that the geometry could still be the old one.
    QTest::qWait(0);
    const QRect title = frame.titleBlock()->geometry();
    const QRect row = frame.actionsRow()->geometry();
    EXPECT_EQ(row.top(), title.top()); // one line
    EXPECT_GT(row.left(), title.right());
    EXPECT_LE(frame.column()->width(), 840);
    EXPECT_EQ(frame.column()->geometry().center().x(), frame.viewport()->rect().center().x());

    frame.resize(260, 700);
    QTest::qWait(0);
    const QRect narrowTitle = frame.titleBlock()->geometry();
    const QRect narrowRow = frame.actionsRow()->geometry();
    // QRect::bottom() is top + height - 1, so the + 1 reaches the first row below the title block
    // and 12 is the gap.
    EXPECT_EQ(narrowRow.top(), narrowTitle.bottom() + 1 + 12);
    EXPECT_EQ(narrowRow.left(), narrowTitle.left());
}

TEST(PageFrameTest, WithoutActionsTheHeaderHoldsOnlyTheTitleBlock)
{
    PageFrame frame(QStringLiteral("<b>用量</b>"), QStringLiteral("今天"), {}, fixedBox(10, 10), 920);
    // An empty action list makes no row at all, so users of actionsRow() must expect null.
    EXPECT_EQ(frame.actionsRow(), nullptr);
    EXPECT_EQ(frame.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(frame.subtitleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(frame.maxWidth(), 920);
}

// Each page is laid out by the scaffold: the bar when it has a back key, then the scroll area taking
// the height left, its column at the top centre, as wide as the page up to its maximum.
TEST(PageScaffoldTest, LaysOutTheBarAndTheCentredColumnAskedFor)
{
    struct Case
    {
        const char *what;
        PageScaffoldOptions options;
        int barHeight; // 0: no bar; -1: compact
    };
    const Case cases[] = {
        {"a pushed page",
         {.title = QStringLiteral("AI 服务"), .backKey = QStringLiteral("back"), .columnMaxWidth = 720},
         56},
        {"a compact bar",
         {.title = QStringLiteral("设备管理"),
          .backKey = QStringLiteral("back"),
          .compactBar = true,
          .columnMaxWidth = 808},
         -1},
        {"a bar over the page's own views",
         {.title = QStringLiteral("教程"), .backKey = QStringLiteral("back")},
         56},
        {"a top-level page", {.title = {}, .backKey = {}, .columnMaxWidth = 920}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget page;
        const PageScaffold scaffold = buildPageScaffold(&page, c.options);
        EXPECT_EQ(page.layout(), scaffold.layout);
        EXPECT_EQ(scaffold.bar.bar != nullptr, c.barHeight != 0);
        EXPECT_EQ(scaffold.scroll != nullptr, c.options.columnMaxWidth > 0);
        EXPECT_EQ(scaffold.column != nullptr, c.options.columnMaxWidth > 0);
        // The 300 high box fits the space under the bar, so no vertical scroll bar takes width
        // from the column.
        if (scaffold.column) {
            auto *content = new QVBoxLayout(scaffold.column);
            content->addWidget(fixedBox(10, 300));
        }
        page.resize(1200, 700);
        page.show();
        QTest::qWait(0);
        if (scaffold.bar.bar) {
            EXPECT_EQ(scaffold.bar.back->objectName(), QStringLiteral("back"));
            EXPECT_EQ(scaffold.bar.title->text(), c.options.title);
            const int height = scaffold.bar.bar->height();
            if (c.barHeight > 0)
                EXPECT_EQ(height, c.barHeight);
            else { // as tall as its content with 8 around it, the title wrapping
                // The compact height depends on the font, so it is compared with the row's own
                // size hint, not with a number.
                EXPECT_EQ(height, scaffold.bar.row->sizeHint().height());
                EXPECT_LT(height, 56);
                EXPECT_EQ(scaffold.bar.row->contentsMargins(), QMargins(8, 8, 8, 8));
                EXPECT_TRUE(scaffold.bar.title->wordWrap());
            }
        }
        if (!scaffold.scroll)
            continue;
        EXPECT_EQ(scaffold.scroll->geometry().bottom(), page.rect().bottom());
        EXPECT_EQ(scaffold.scroll->geometry().top(), scaffold.bar.bar ? scaffold.bar.bar->height() : 0);
        EXPECT_EQ(scaffold.scroll->focusPolicy(), Qt::NoFocus);
        const QRect column = scaffold.column->geometry();
        EXPECT_EQ(column.width(), c.options.columnMaxWidth);
        EXPECT_EQ(column.top(), 0);
        // Whole pixels cannot split an odd remainder evenly, hence the tolerance of 1.
        EXPECT_LE(qAbs(column.center().x() - scaffold.scroll->viewport()->rect().center().x()), 1);
        // 400 is below each column maximum in the table, so the column must shrink to the
        // viewport.
        page.resize(400, 700);
        QTest::qWait(0);
        EXPECT_EQ(scaffold.column->width(), scaffold.scroll->viewport()->width());
    }
}

TEST(PlainTextTest, AJoinedRunNeverBreaksAcrossLines)
{
    const QString smile = QStringLiteral("😀");
    // U+2060 is the word joiner: it has no width and forbids a line break where it stands.
    const QString joiner(QChar(0x2060));
    EXPECT_EQ(keptOnOneLine(QString()), QString());
    EXPECT_EQ(keptOnOneLine(QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(keptOnOneLine(QStringLiteral("1月")), QStringLiteral("1") + joiner + QStringLiteral("月"));
    EXPECT_EQ(keptOnOneLine(QStringLiteral("a") + smile), QStringLiteral("a") + joiner + smile); // pair kept

    // Laid out at every width from one character to the whole line: the date stays on one line.
    const QString before = QStringLiteral("备份最迟于 ");
    const QString date = keptOnOneLine(QStringLiteral("2027年1月15日"));
    const QString text = before + date + QStringLiteral(" 到期清理。");
    const QFont font = OvrelTheme::font(TextRole::bodyMedium);
    const int full = QFontMetrics(font).horizontalAdvance(text);
    QTextOption option;
    // WordWrap lets a word wider than the line overhang. A mode that may wrap anywhere would cut
    // the date at the small widths, joiners or not.
    option.setWrapMode(QTextOption::WordWrap);
    for (int width = 20; width <= full; width += 3) {
        QTextLayout layout(text, font);
        layout.setTextOption(option);
        layout.beginLayout();
        // Each line needs its width before the next is created, since the width decides where the
        // next one starts. An invalid line means the text is used up.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(width);
        layout.endLayout();
        for (int i = 1; i < layout.lineCount(); ++i) {
            const int breakAt = layout.lineAt(i).textStart();
            // The date starts at index 6. A break at 6 moves it whole to the next line and one
            // right after its end is fine too; only a break strictly inside fails.
            EXPECT_FALSE(breakAt > before.size() && breakAt < before.size() + date.size())
                << "broken at " << breakAt << " for width " << width;
        }
    }
}

} // namespace
} // namespace ovrel
