/*
 * Drives a list of thirty rows from the keyboard, between one field above it and one below, and
 * checks where the focus lands, what scrolls and which menu opens. Each row holds a text and two
 * buttons named after the row's key, and these names are how the tests recognise a control after
 * its row was bound again. The fixture shows and activates the window first, then loads the list.
 * Key presses go to whatever has the focus, so each step of a test depends on where the one before
 * left it. The last test reaches a row's text through Qt's accessibility interfaces.
 */
#include "list_fixture.h"
#include "theme/theme_controller.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

using test::FakeRow;

// A row as a turn is: its text, then two buttons Tab reaches, made anew on every bind.
class ButtonRowItem final : public SelectableListItem
{
public:
    ButtonRowItem()
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 4, 8, 4);
        m_text = new SelectableText(this);
        m_text->setImageLoader(nullptr);
        column->addWidget(m_text);
    }

    void show(const QString &key, const QString &text)
    {
        m_text->setContent(TextKind::markdown, text);
        // Deleting the old buttons also takes the focus from one that had it, so after a new bind
        // the list has to give it to the new button of the same name. On the first bind the
        // pointer is null and nothing is deleted.
        delete m_buttons;
        m_buttons = new QWidget(this);
        auto *row = new QHBoxLayout(m_buttons);
        row->setContentsMargins(0, 0, 0, 0);
        for (const char *name : {"copy-", "more-"}) {
            auto *button = new QToolButton(m_buttons);
            button->setObjectName(QLatin1String(name) + key);
            button->setText(QLatin1String(name));
            // Reached by Tab only; a click does not move the focus here.
            button->setFocusPolicy(Qt::TabFocus);
            row->addWidget(button);
        }
        layout()->addWidget(m_buttons);
    }

    QList<SelectableText *> selectableTexts() const override { return {m_text}; }
    void release() override { m_text->clear(); }

    int menuRequests = 0;

protected:
    void itemContextMenu(const QPoint &) override { ++menuRequests; }

private:
    SelectableText *m_text;
    QWidget *m_buttons = nullptr;
};

class ButtonDelegate final : public SelectableListDelegate
{
public:
    std::vector<FakeRow> rows;

    int count() const override { return static_cast<int>(rows.size()); }
    QString key(int row) const override { return rows[static_cast<size_t>(row)].key; }
    quint64 revision(int row) const override { return rows[static_cast<size_t>(row)].revision; }
    SelectableListItem *createView(int) override { return new ButtonRowItem(); }
    void bindView(SelectableListItem *view, int row) override
    {
        const FakeRow &r = rows[static_cast<size_t>(row)];
        // value(0) yields an empty string for a row without texts, where an index would be out of
        // range.
        static_cast<ButtonRowItem *>(view)->show(r.key, r.texts.value(0));
    }
    int estimatedHeight(int, int) const override { return 70; }
};

class ListKeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        applyTheme(OvrelTheme::light());
        // Thirty rows are far taller than the 360 high window, so there are always rows below the
        // view to scroll to.
        for (int i = 0; i < 30; ++i)
            delegate.rows.push_back(
                FakeRow{QString::number(i), 1, {QStringLiteral("第 %1 行的文字").arg(i)}});
        auto *column = new QVBoxLayout(&window);
        column->addWidget(before);
        column->addWidget(list);
        column->addWidget(after);
        window.resize(420, 360);
        window.show();
        // QApplication::focusWidget() is null while no window of the program is active, and each
        // test here reads it.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        list->reload();
        QApplication::processEvents();
    }

    QWidget *focus() const { return QApplication::focusWidget(); }
    QString focusKey() const { return focus() ? focus()->objectName() : QString(); }
    // Something must have the focus, as the key is sent to that widget. The events run afterwards
    // so that focus changes and scrolling put off by the key are done before the test looks.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(focus(), key, modifiers);
        QApplication::processEvents();
    }
    // Null when no bound row has a control of that name.
    QWidget *control(const QString &key) const { return list->findChild<QWidget *>(key); }
    // The cast holds because ButtonDelegate creates no other type of view. The row must be bound
    // at the moment.
    ButtonRowItem *viewOf(int row) const { return static_cast<ButtonRowItem *>(list->viewForRow(row)); }

    // Declared before the window, so destroyed after it: the window deletes the list, which still
    // points at this delegate. The list and both fields get the window as parent when SetUp() adds
    // them to its layout.
    ButtonDelegate delegate;
    QWidget window;
    QLineEdit *before = new QLineEdit;
    SelectableListView *list = new SelectableListView(&delegate);
    QLineEdit *after = new QLineEdit;
};

TEST_F(ListKeyboardTest, TabGoesThroughTheRowsInTheOrderShownAndShiftTabBackToTheList)
{
    // Row 0's buttons are made last, after those of the rows below it.
    delegate.rows[0].revision = 2;
    // The new revision makes the list bind row 0 again, which replaces its buttons. Qt's focus
    // chain follows creation order, so left to itself Tab would come to them after those of the
    // other rows.
    list->reload();
    QApplication::processEvents();
    list->setFocus(Qt::TabFocusReason);
    const QStringList order = {QStringLiteral("copy-0"), QStringLiteral("more-0"), QStringLiteral("copy-1"),
                               QStringLiteral("more-1"), QStringLiteral("copy-2")};
    for (const QString &key : order) {
        press(Qt::Key_Tab);
        EXPECT_EQ(focusKey().toStdString(), key.toStdString());
    }
    // Four steps back from copy-2: more-1, copy-1, more-0, copy-0.
    for (int i = 0; i < 4; ++i)
        press(Qt::Key_Backtab);
    EXPECT_EQ(focusKey().toStdString(), "copy-0");
    press(Qt::Key_Backtab);
    EXPECT_EQ(focus(), list);
    press(Qt::Key_Backtab);
    EXPECT_EQ(focus(), before);
}

TEST_F(ListKeyboardTest, TabFromOutsideOntoARowsControlEntersAtTheList)
{
    // The window's own order puts the rows' controls after the field below the list.
    after->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(focus(), list);
    // A control given the focus by the program (a dialog giving it back) keeps it.
    control(QStringLiteral("more-1"))->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(focusKey().toStdString(), "more-1");
}

TEST_F(ListKeyboardTest, ATabbedControlBelowTheViewScrollsIntoViewAndTheFocusSurvivesItsRow)
{
    list->setFocus(Qt::TabFocusReason);
    // Far enough down that the next control is below the viewport.
    for (int i = 0; i < 12; ++i)
        press(Qt::Key_Tab);
    // With two buttons a row, the twelfth Tab ends on more-5.
    QWidget *reached = focus();
    ASSERT_NE(reached, list);
    // The button's rectangle in viewport coordinates; it must be inside as a whole, not just touch
    // the view.
    const QRect rect(reached->mapTo(list->viewport(), QPoint(0, 0)), reached->size());
    EXPECT_TRUE(list->viewport()->rect().contains(rect)) << focusKey().toStdString();
    const QString key = focusKey();
    // The part after the dash is the row's key: "more-5" gives "5", which rowOf() turns into an
    // index.
    const int row = list->rowOf(key.mid(key.indexOf(QLatin1Char('-')) + 1));

    // Scrolled far away by the wheel or the bar, its row stays bound and keeps the focus.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_EQ(focusKey().toStdString(), key.toStdString());

    // Bound anew (the turn changed), the control of the same key has it again.
    delegate.rows[static_cast<size_t>(row)].revision = 7;
    // No events run between this call and the check, so the focus must be back when reloadRow()
    // returns.
    list->reloadRow(row);
    EXPECT_EQ(focusKey().toStdString(), key.toStdString());

    // Its row gone, the list holds the focus.
    delegate.rows.erase(delegate.rows.begin() + row);
    // The rows below move up by one, but keys stay with their rows, so no control now bears the
    // old name and the focus falls back to the list.
    list->reload();
    EXPECT_EQ(focus(), list);
}

TEST_F(ListKeyboardTest, HomeAndEndScrollTheListFromARowControlToo)
{
    control(QStringLiteral("more-0"))->setFocus(Qt::TabFocusReason);
    QScrollBar *bar = list->verticalScrollBar();
    press(Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    // End also moved the focus from the button to the list, so the next two keys start from the
    // list itself.
    EXPECT_EQ(focus(), list);
    press(Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(ListKeyboardTest, TheMenuKeyAndShiftF10OpenTheMenuOfWhatHasTheFocus)
{
    QWidget *button = control(QStringLiteral("copy-1"));
    button->setFocus(Qt::TabFocusReason);
    // The window system sends the menu key as a context menu event to the focused widget.
    QContextMenuEvent fromKey(QContextMenuEvent::Keyboard, QPoint(0, 0), button->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(button, &fromKey);
    EXPECT_EQ(viewOf(1)->menuRequests, 1);
    // Here only a key press is sent, with no context menu event, so the request must come from the
    // handling of the key. It counts for row 1 because that row's button still has the focus.
    press(Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(viewOf(1)->menuRequests, 2);
    EXPECT_EQ(viewOf(0)->menuRequests, 0);

    // On the list with text selected: the selection's menu.
    list->setFocus(Qt::TabFocusReason);
    list->selectAll();
    // press() has to return for the checks to run, so the menu must open without an event loop of
    // its own.
    press(Qt::Key_Menu);
    auto *menu = list->findChild<QMenu *>(QStringLiteral("selection-menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    // An open popup would go on grabbing input after the test.
    menu->close();
}

TEST_F(ListKeyboardTest, ATextIsAParagraphWhoseTextAndSelectionAreTheLists)
{
    SelectableText *text = viewOf(2)->selectableTexts().front();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(text);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Paragraph);
    QAccessibleTextInterface *textInterface = accessible->textInterface();
    ASSERT_NE(textInterface, nullptr);
    // An end of -1 stands for the end of the text.
    EXPECT_EQ(textInterface->text(0, -1), QStringLiteral("第 2 行的文字"));
    EXPECT_EQ(textInterface->characterCount(), 8);
    EXPECT_FALSE(textInterface->characterRect(3).isEmpty());

    // A selection set by assistive technology is the list's, so copying takes it.
    textInterface->setSelection(0, 4, 7);
    EXPECT_EQ(list->selectedText(), QStringLiteral("行的文"));
    EXPECT_EQ(textInterface->selectionCount(), 1);
    EXPECT_EQ(textInterface->cursorPosition(), 7);
    // Removing it through the interface must clear the list's selection as well, since the text
    // keeps none of its own.
    textInterface->removeSelection(0);
    EXPECT_FALSE(list->hasSelection());
}

} // namespace
} // namespace ovrel
