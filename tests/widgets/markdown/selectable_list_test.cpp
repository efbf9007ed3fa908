/*
 * Drives a selectable, scrolling list of markdown rows through real widgets and synthetic input,
 * and checks what is selected, which rows hold views, and where they sit. Tests edit a fake
 * delegate's rows, call reload() on the list, then read back selected text, ranges and row
 * rectangles. A row whose content changes also gets a new revision before the reload. Work that
 * the list finishes later is awaited with settle() or waitUntil(). The theme and the clipboard are
 * shared by the whole process, so tests set or clear them before relying on them.
 */
#include "list_fixture.h"
#include "support/task_runner.h"
#include "theme/theme_controller.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

using test::FakeDelegate;
using test::FakeRow;
using test::TextColumnItem;

class SelectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The theme outlives a single test, so each fixture starts by putting the light one back.
        applyTheme(OvrelTheme::light());
        // The middle row has two texts, so a selection over all three rows also crosses a boundary
        // inside one row.
        delegate.rows = {
            FakeRow{QStringLiteral("a"), 1, {QStringLiteral("第一条消息 alpha beta")}},
            FakeRow{QStringLiteral("b"),
                    1,
                    {QStringLiteral("second **item**"), QStringLiteral("```\ncode line\n```")}},
            FakeRow{QStringLiteral("c"), 1, {QStringLiteral("third 第三 gamma")}},
        };
        list.resize(500, 400);
        list.show();
        list.reload();
    }

    // The row must currently have a view, because the result of viewForRow() is used without a
    // null check; rows scrolled far away have none. The cast relies on the fake delegate's views
    // being TextColumnItem.
    SelectableText *text(int row, int index = 0)
    {
        return static_cast<TextColumnItem *>(list.viewForRow(row))->selectableTexts().at(index);
    }

    // From "alpha" in the first row to just before "gamma" in the third.
    void dragAcross()
    {
        // Position 6 follows five Chinese characters and a space. Position 8 in the third text
        // follows "third ", six characters, and two Chinese ones.
        const QPoint from = test::pointOf(list, text(0), 6);
        const QPoint to = test::pointOf(list, text(2), 8);
        test::drag(list, from, to);
    }

    // Selected text is the rendered text, so the asterisks and code fences are gone. One newline
    // separates neighbouring texts, whether they share a row or not.
    const QString acrossThree = QStringLiteral("alpha beta\nsecond item\ncode line\nthird 第三");

    FakeDelegate delegate;
    // Declared after the delegate it points to, so it is destroyed first and never outlives it.
    SelectableListView list{&delegate};
};

TEST_F(SelectionTest, ADragAcrossItemsCopiesExactlyWhatItCovers)
{
    // The first text is 16 characters long, so its range runs from 6 to its end. The code block in
    // between is covered whole, 0 to 9, and the third text stops at 8, before the space.
    dragAcross();
    EXPECT_EQ(test::utf8(list.selectedText()), test::utf8(acrossThree));
    EXPECT_EQ(text(0)->selectionRange(), std::make_pair(6, 16));
    EXPECT_EQ(text(1, 1)->selectionRange(), std::make_pair(0, 9));
    EXPECT_EQ(text(2)->selectionRange(), std::make_pair(0, 8));

    list.copy();
    EXPECT_EQ(test::utf8(QGuiApplication::clipboard()->text()), test::utf8(acrossThree));
}

TEST_F(SelectionTest, ShiftClickExtendsAndADoubleClickTakesAWord)
{
    test::sendMouse(list, QEvent::MouseButtonPress, test::pointOf(list, text(0), 6), Qt::LeftButton,
                    Qt::LeftButton);
    test::sendMouse(list, QEvent::MouseButtonRelease, test::pointOf(list, text(0), 6), Qt::LeftButton,
                    Qt::NoButton);
    // A plain click selects nothing but leaves its position as the anchor. The shift-click at 11
    // then extends from 6, which gives the five letters of "alpha".
    EXPECT_FALSE(list.hasSelection());
    test::sendMouse(list, QEvent::MouseButtonPress, test::pointOf(list, text(0), 11), Qt::LeftButton,
                    Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(test::utf8(list.selectedText()), test::utf8(QStringLiteral("alpha")));

    // "beta" occupies 12 to 16, so 13 is inside the word and the double click has to widen the
    // selection both ways, replacing the earlier one.
    const QPoint onBeta = test::pointOf(list, text(0), 13);
    test::sendMouse(list, QEvent::MouseButtonDblClick, onBeta, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(test::utf8(list.selectedText()), test::utf8(QStringLiteral("beta")));
}

TEST_F(SelectionTest, SelectAllAndCopyFromTheKeyboard)
{
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(test::utf8(list.selectedText()),
              test::utf8(QStringLiteral("第一条消息 alpha beta\nsecond item\ncode line\nthird 第三 gamma")));
    // Emptied first so that text left by an earlier copy cannot satisfy the check below.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(test::utf8(QGuiApplication::clipboard()->text()), test::utf8(list.selectedText()));
}

TEST_F(SelectionTest, ScrollingAndAnEqualReplacementKeepTheSelection)
{
    dragAcross();
    for (int i = 0; i < 40; ++i)
        delegate.rows.push_back(
            FakeRow{QStringLiteral("more-%1").arg(i), 1, {QStringLiteral("填充 %1").arg(i)}});
    list.reload();
    list.scrollToEnd(false);
    // The first row has lost its view, yet the selected text is still complete: the selection
    // cannot live in the row widgets. After scrolling back, the view bound to the row must be
    // given its range again.
    EXPECT_EQ(list.viewForRow(0), nullptr);
    EXPECT_EQ(test::utf8(list.selectedText()), test::utf8(acrossThree));
    list.verticalScrollBar()->setValue(0);
    EXPECT_EQ(text(0)->selectionRange(), std::make_pair(6, 16));

    // The same rows again, and a new revision of the same text.
    list.reload();
    // A higher revision marks the row as changed although its text is the same, so the selection
    // has to survive the replacement.
    delegate.rows[1].revision = 2;
    list.reload();
    EXPECT_EQ(test::utf8(list.selectedText()), test::utf8(acrossThree));
    EXPECT_EQ(text(2)->selectionRange(), std::make_pair(0, 8));
}

TEST_F(SelectionTest, ARemovedItemClipsTheSelectionAndAShrunkTextClampsIt)
{
    dragAcross();
    // The selection ended at 8 in this row, but the new text has two characters, so the end is
    // clamped to 2 and "th" remains selected.
    delegate.rows[2].texts = {QStringLiteral("th")};
    delegate.rows[2].revision = 2;
    list.reload();
    EXPECT_EQ(test::utf8(list.selectedText()),
              test::utf8(QStringLiteral("alpha beta\nsecond item\ncode line\nth")));

    // Removing the row that held the selection's end moves the end back to the close of the row
    // before it.
    delegate.rows.erase(delegate.rows.begin() + 2);
    list.reload();
    EXPECT_EQ(test::utf8(list.selectedText()),
              test::utf8(QStringLiteral("alpha beta\nsecond item\ncode line")));

    // Removing the row that held the start moves the start forward to the beginning of the next
    // row. Once the last row goes too, nothing is left to select.
    delegate.rows.erase(delegate.rows.begin());
    list.reload();
    EXPECT_EQ(test::utf8(list.selectedText()), test::utf8(QStringLiteral("second item\ncode line")));

    delegate.rows.erase(delegate.rows.begin());
    list.reload();
    EXPECT_FALSE(list.hasSelection());
}

// Sends the event to the child widget under the point, in that widget's own coordinates, as a real
// right click would arrive. The position must lie over a child of the viewport, since the target
// is not checked. The menu is looked up by object name, and null means the list opened none.
QMenu *openMenuAt(SelectableListView &list, const QPoint &position)
{
    QWidget *target = list.viewport()->childAt(position);
    QContextMenuEvent event(QContextMenuEvent::Mouse, target->mapFrom(list.viewport(), position),
                            list.viewport()->mapToGlobal(position));
    QApplication::sendEvent(target, &event);
    return list.findChild<QMenu *>(QStringLiteral("selection-menu"));
}

TEST_F(SelectionTest, ARightClickInsideTheSelectionOffersCopyAndSelectAll)
{
    dragAcross();
    QMenu *menu = openMenuAt(list, test::pointOf(list, text(1), 3));
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("复制"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("全选"));
    // The list answered the click itself, so the row's item must not have seen a menu request.
    EXPECT_EQ(static_cast<TextColumnItem *>(list.viewForRow(1))->menuRequests, 0);
    QGuiApplication::clipboard()->clear();
    actions[0]->trigger();
    EXPECT_EQ(test::utf8(QGuiApplication::clipboard()->text()), test::utf8(acrossThree));
    actions[1]->trigger();
    EXPECT_TRUE(list.selectedText().startsWith(QStringLiteral("第一条消息")));
    menu->close();
    test::settle();
}

TEST_F(SelectionTest, ARightClickOutsideTheSelectionIsTheItems)
{
    dragAcross();
    // "第一条" lies before the selection's start.
    EXPECT_EQ(openMenuAt(list, test::pointOf(list, text(0), 1)), nullptr);
    EXPECT_EQ(static_cast<TextColumnItem *>(list.viewForRow(0))->menuRequests, 1);
}

TEST_F(SelectionTest, DraggingPastTheEdgeScrollsAndExtends)
{
    // Forty extra rows make the content much taller than the viewport, leaving room to scroll.
    for (int i = 0; i < 40; ++i)
        delegate.rows.push_back(
            FakeRow{QStringLiteral("more-%1").arg(i), 1, {QStringLiteral("填充 %1").arg(i)}});
    list.reload();
    const QPoint from = test::pointOf(list, text(0), 6);
    test::sendMouse(list, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // One move to 30 pixels below the viewport is sent and no more, so the list has to keep
    // scrolling by itself while the button is held.
    test::sendMouse(list, QEvent::MouseMove, QPoint(200, list.viewport()->height() + 30), Qt::NoButton,
                    Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return list.verticalScrollBar()->value() > 200; }));
    test::sendMouse(list, QEvent::MouseButtonRelease, QPoint(200, list.viewport()->height() + 30),
                    Qt::LeftButton, Qt::NoButton);
    // After the release the value must stay put; a scroll still running would change it while
    // events settle.
    const int stopped = list.verticalScrollBar()->value();
    test::settle();
    EXPECT_EQ(list.verticalScrollBar()->value(), stopped);
    // Just the beginning is compared, because how far the selection reached depends on how long
    // the scrolling ran.
    EXPECT_TRUE(list.selectedText().startsWith(
        QStringLiteral("alpha beta\nsecond item\ncode line\nthird 第三 gamma\n填充 0")));
}

TEST(SelectableTextTest, HitTestsNeverSplitChineseOrEmojiClusters)
{
    applyTheme(OvrelTheme::light());
    SelectableText text;
    text.setImageLoader(nullptr);
    // Three emoji of two UTF-16 units each plus two joiners make 8 units drawn as one cluster. The
    // allowed positions below are therefore 0, 1, 2, 10, 11 and 13.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    text.setContent(TextKind::markdown, QStringLiteral("中文") + family + QStringLiteral("字😀"));
    text.resize(400, text.heightForWidth(400));
    // Positions a cursor may take: 0, 1, 2, after the family, after 字, after 😀.
    const QList<int> allowed = {0,
                                1,
                                2,
                                2 + static_cast<int>(family.size()),
                                3 + static_cast<int>(family.size()),
                                5 + static_cast<int>(family.size())};
    QList<int> seen;
    // The sweep starts left of the text and runs beyond its end, so out-of-range points are
    // covered too. Comparing the collected positions with the allowed list also proves that no
    // valid stop is unreachable.
    for (int x = -5; x < 200; ++x) {
        const int position = text.hitTest(QPointF(x, 10));
        EXPECT_TRUE(allowed.contains(position)) << "x " << x << " gave " << position;
        if (!seen.contains(position))
            seen.append(position);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, allowed);

    // For a point over the family, characterAt() has to report where the cluster starts, not a
    // unit inside it.
    const int insideFamily = text.characterAt(QPointF(text.hitTest(QPointF(0, 10)) + 40, 10));
    EXPECT_EQ(insideFamily, 2);
    const auto word = text.wordAt(3); // the middle of the family's first surrogate pair
    // A word boundary on a low surrogate would cut an emoji in half. How much the word takes is
    // left open, but the copied text must contain the family exactly when the range spans at least
    // its 8 units.
    EXPECT_FALSE(QChar::isLowSurrogate(text.document()->characterAt(word.first).unicode()));
    EXPECT_FALSE(QChar::isLowSurrogate(text.document()->characterAt(word.second).unicode()));
    EXPECT_EQ(text.copyText(word.first, word.second).contains(family),
              word.second - word.first >= family.size());
}

class ListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        applyTheme(OvrelTheme::light());
        for (int i = 0; i < 1000; ++i)
            delegate.rows.push_back(FakeRow{QStringLiteral("row-%1").arg(i),
                                            1,
                                            {QStringLiteral("第 %1 条 **消息**\n\n- 一\n- 二").arg(i)}});
        list.resize(600, 500);
        list.show();
        list.reload();
    }

    // Searches all descendants of the list, so a view that is kept but bound to no row is counted
    // as well if its text still holds a document. Each row here has one text, which lets the count
    // be compared with the number of bound views.
    int textsWithDocuments() const
    {
        int count = 0;
        for (SelectableText *text : list.findChildren<SelectableText *>())
            count += text->hasDocument() ? 1 : 0;
        return count;
    }

    FakeDelegate delegate;
    SelectableListView list{&delegate};
};

TEST_F(ListTest, OnlyRowsNearTheViewportHoldViewsAndDocuments)
{
    const int bound = static_cast<int>(list.boundViews().size());
    EXPECT_GT(bound, 2);
    EXPECT_LT(bound, 40);
    EXPECT_EQ(textsWithDocuments(), bound);
    list.scrollToEnd(false);
    // Having visited the start, the end and the middle, the list must still have created few views
    // and made few binds compared with its 1000 rows.
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() / 2);
    EXPECT_LT(static_cast<int>(list.boundViews().size()), 40);
    EXPECT_EQ(textsWithDocuments(), static_cast<int>(list.boundViews().size()));
    EXPECT_LT(list.createdViewCount(), 80);
    EXPECT_LT(delegate.binds, 200);
}

TEST_F(ListTest, ARowAboveThatGrowsKeepsTheViewStill)
{
    list.verticalScrollBar()->setValue(3000);
    const int firstVisible = list.rowOf(list.pointAt(QPoint(10, 10))->key);
    // Keeps row 2, changed below, well above the viewport and distinct from the row just before
    // the first visible one.
    ASSERT_GT(firstVisible, 5);
    const QRect before = list.rowRect(firstVisible + 1);
    // A bound row just above the viewport grows, then one far above.
    FakeRow &near = delegate.rows[static_cast<size_t>(firstVisible - 1)];
    near.texts = {near.texts[0] + QStringLiteral("\n\n更多\n\n更多\n\n更多")};
    near.revision = 2;
    FakeRow &far = delegate.rows[2];
    far.texts = {QStringLiteral("很长\n\n很长\n\n很长\n\n很长")};
    far.revision = 2;
    list.reload();
    // Row rectangles are relative to the viewport. With taller rows above, the position stays
    // equal only if the scroll value moves by the same amount.
    EXPECT_EQ(list.rowRect(firstVisible + 1), before);
    EXPECT_EQ(list.viewForRow(firstVisible + 1)->geometry(), before);
}

TEST_F(ListTest, ATextThatRendersAgainTallerMovesTheRowsBelowIt)
{
    SelectableText *text = static_cast<TextColumnItem *>(list.viewForRow(1))->selectableTexts().at(0);
    const QRect below = list.rowRect(2);
    // As when an image arrives: the document is rendered again, the row is not reloaded.
    text->setContent(TextKind::markdown, QStringLiteral("高\n\n高\n\n高\n\n高"));
    EXPECT_TRUE(test::waitUntil([&] { return list.rowRect(2).top() > below.top(); }));
    EXPECT_EQ(list.viewForRow(2)->geometry(), list.rowRect(2));
}

TEST_F(ListTest, ThemeChangesRenderTheTextsAgain)
{
    SelectableText *text = static_cast<TextColumnItem *>(list.viewForRow(0))->selectableTexts().at(0);
    EXPECT_EQ(text->document()->style().text, OvrelTheme::light().colors().text);
    applyTheme(OvrelTheme::dark());
    test::settle();
    EXPECT_EQ(text->document()->style().text, OvrelTheme::dark().colors().text);
    // Puts the shared theme back for whatever runs next.
    applyTheme(OvrelTheme::light());
}

TEST_F(ListTest, ScrollToEndLandsOnTheMaximum)
{
    list.scrollToEnd(false);
    QScrollBar *bar = list.verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    // QRect::bottom() is top plus height minus one, hence the added 1: the last row ends exactly
    // at the viewport's lower edge.
    EXPECT_EQ(list.rowRect(999).bottom() + 1, list.viewport()->height());
    EXPECT_NE(list.viewForRow(999), nullptr);

    bar->setValue(0);
    list.setScrollAnimationDuration(60);
    list.scrollToEnd(true);
    // The second condition rules out a match where value and maximum are both 0. The 100 ms wait
    // that follows is longer than the 60 ms animation, so the final check sees its resting place.
    EXPECT_TRUE(test::waitUntil([&] { return bar->value() == bar->maximum() && bar->value() > 0; }));
    test::settle(std::chrono::milliseconds(100));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(list.rowRect(999).bottom() + 1, list.viewport()->height());
}

TEST(ListFillTest, RowsThatArriveAreLaidOutOnceAtTheWidthTheyKeep)
{
    applyTheme(OvrelTheme::light());
    for (const bool atEnd : {false, true}) {
        SCOPED_TRACE(atEnd ? "opens at its end" : "opens at its start");
        FakeDelegate delegate;
        delegate.atEnd = atEnd;
        SelectableListView list(&delegate);
        list.resize(600, 500);
        list.show();
        list.reload();
        test::settle();
        // Measured while the list is empty and needs no scroll bar; the bar takes some of this
        // width once rows arrive.
        const int emptyWidth = list.viewport()->width();
        for (int i = 0; i < 200; ++i)
            delegate.rows.push_back(
                FakeRow{QStringLiteral("row-%1").arg(i), 1, {QStringLiteral("第 %1 条消息").arg(i)}});
        list.reload();

        // The bar is there at once, not a turn later, so no row is laid out at the wider width.
        EXPECT_TRUE(list.verticalScrollBar()->isVisible());
        const int width = list.viewport()->width();
        EXPECT_LT(width, emptyWidth);
        const QList<SelectableListItem *> bound = list.boundViews();
        ASSERT_FALSE(bound.isEmpty());
        for (const SelectableListItem *view : bound) {
            if (view->isVisible()) { // rows built ahead are placed in a later step
                EXPECT_EQ(view->width(), width);
            }
        }
        // Only the rows where the list opens were bound, none on the way there.
        EXPECT_EQ(delegate.binds, static_cast<int>(bound.size()));
        EXPECT_EQ(list.viewForRow(atEnd ? 0 : 199), nullptr);

        test::settle();
        EXPECT_EQ(list.viewport()->width(), width);
        if (atEnd) {
            EXPECT_EQ(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
        }
    }
}

// A row whose view notes, each time it is shown, whether its text was laid out before.
class ShowWatchedItem final : public SelectableListItem
{
public:
    ShowWatchedItem()
    {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(12, 6, 12, 6);
    }
    // A new text widget for every row, as a turn's view builds its bubbles anew.
    void bind(const QString &text)
    {
        // Destroying the widget also takes it out of the layout, and deleting null on the first
        // bind does nothing.
        delete m_text;
        m_text = new SelectableText(this);
        m_text->setImageLoader(nullptr);
        m_layout->addWidget(m_text);
        m_text->setContent(TextKind::markdown, text);
    }
    QList<SelectableText *> selectableTexts() const override
    {
        return m_text ? QList<SelectableText *>{m_text} : QList<SelectableText *>();
    }
    void release() override
    {
        delete m_text;
        // Cleared so that a later bind() or release() does not delete the text twice and
        // selectableTexts() returns an empty list.
        m_text = nullptr;
    }
    // Counts a change from hidden to shown, and does so before calling the base class, since
    // showing can itself trigger the layout. A document whose text width is not positive has not
    // been laid out yet.
    void setVisible(bool visible) override
    {
        if (visible && !isVisible() && m_text) {
            ++shows;
            unlaidShows += m_text->document()->textWidth() > 0 ? 0 : 1;
        }
        SelectableListItem::setVisible(visible);
    }

    // Static because the list creates the views through the delegate; the test reads totals over
    // all of them and resets them itself.
    static inline int shows = 0;
    static inline int unlaidShows = 0;

private:
    QVBoxLayout *m_layout;
    SelectableText *m_text = nullptr;
};

class ShowWatchedRows final : public SelectableListDelegate
{
public:
    int count() const override { return 300; }
    QString key(int row) const override { return QString::number(row); }
    // Constant, so a row never looks changed and any new bind comes from scrolling.
    quint64 revision(int) const override { return 1; }
    SelectableListItem *createView(int) override { return new ShowWatchedItem(); }
    void bindView(SelectableListItem *view, int row) override
    {
        static_cast<ShowWatchedItem *>(view)->bind(
            QStringLiteral("第 %1 条 **消息**，一段会在窄宽度下换行的文字。\n\n- 一\n- 二").arg(row));
    }
    int estimatedHeight(int, int) const override { return 60; }
};

TEST(ListAheadTest, RowsBuiltAheadAgainAreLaidOutBeforeTheyShow)
{
    applyTheme(OvrelTheme::light());
    ShowWatchedRows rows;
    SelectableListView list(&rows);
    list.resize(600, 500);
    list.show();
    list.reload();
    test::settle();
    QScrollBar *bar = list.verticalScrollBar();
    // The first rows were measured as the list opened; far away they let their views go, and on
    // the way back up they are built ahead of the viewport again, a step at a time.
    bar->setValue(list.rowRect(60).top() + bar->value());
    test::settle();
    ASSERT_EQ(list.viewForRow(0), nullptr);
    // Drops what was counted during opening and the jump, leaving the way back up.
    ShowWatchedItem::shows = 0;
    ShowWatchedItem::unlaidShows = 0;
    while (bar->value() > 0) {
        // Small steps with a pause give the list time to build rows ahead between moves. The
        // scroll bar clamps at its minimum, so the loop ends at 0.
        bar->setValue(bar->value() - 120);
        test::settle(std::chrono::milliseconds(30));
    }
    // Without enough shows, the zero expected below would prove nothing.
    EXPECT_GT(ShowWatchedItem::shows, 20);
    // A text first laid out when shown is laid out at every width its layout asks about.
    EXPECT_EQ(ShowWatchedItem::unlaidShows, 0);
}

} // namespace
} // namespace ovrel
