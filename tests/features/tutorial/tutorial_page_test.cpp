#include "features/tutorial/tutorial_page.h"
#include "support/pushed_page.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"
#include "widgets/buttons.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

class TutorialPageTest : public ::testing::Test
{
protected:
    void show(int width)
    {
        page = std::make_unique<TutorialPage>(&navigator);
        page->resize(width, 640);
        page->show();
        settle();
    }
    void TearDown() override
    {
        page.reset();
        settle();
    }
    template <typename T = QAbstractButton> T *control(const char *key) const
    {
        auto *found = page->findChild<T *>(QString::fromLatin1(key));
        EXPECT_NE(found, nullptr) << key;
        return found;
    }

    RecordingNavigator navigator;
    std::unique_ptr<TutorialPage> page;
};

TEST_F(TutorialPageTest, TheStepBarWalksThroughTheChaptersAndFinishes)
{
    show(600);
    EXPECT_FALSE(page->showsWideLayout());
    EXPECT_FALSE(control("tutorial-previous-button")->isEnabled());
    EXPECT_EQ(control<QLabel>("tutorial-position")->text(), QStringLiteral("1 / 5"));
    QTest::mouseClick(control("tutorial-next-button"), Qt::LeftButton);
    QTest::mouseClick(control("tutorial-next-button"), Qt::LeftButton);
    EXPECT_EQ(control<QLabel>("tutorial-position")->text(), QStringLiteral("3 / 5"));
    EXPECT_TRUE(control("tutorial-previous-button")->isEnabled());
    QTest::mouseClick(control("tutorial-strip-4"), Qt::LeftButton);
    EXPECT_EQ(page->selectedIndex(), 4);
    EXPECT_EQ(control<OvrelButton>("tutorial-next-button")->label(), QStringLiteral("完成"));
    EXPECT_TRUE(navigator.calls.empty());
    QTest::mouseClick(control("tutorial-next-button"), Qt::LeftButton);
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls[0].kind, NavigationCall::Kind::pop);
}

TEST_F(TutorialPageTest, WideWindowsUseTheChapterListWithoutAStepBar)
{
    show(900);
    EXPECT_TRUE(page->showsWideLayout());
    EXPECT_FALSE(control<QWidget>("tutorial-actions")->isVisible());
    QTest::mouseClick(control("tutorial-chapter-3"), Qt::LeftButton);
    EXPECT_EQ(page->selectedIndex(), 3);
    page->resize(899, 640);
    settle();
    EXPECT_FALSE(page->showsWideLayout());
    EXPECT_EQ(page->selectedIndex(), 3);
    EXPECT_EQ(control<QLabel>("tutorial-position")->text(), QStringLiteral("4 / 5"));
}

TEST_F(TutorialPageTest, EveryChapterOpensAtItsTop)
{
    show(600);
    page->resize(600, 260);
    settle();
    QScrollBar *bar = page->lessonView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    page->select(1);
    settle();
    EXPECT_EQ(page->lessonView()->verticalScrollBar()->value(), 0);
    EXPECT_NE(page->lessonView()->findChild<QWidget *>(QStringLiteral("tutorial-lesson-1")), nullptr);
}

TEST_F(TutorialPageTest, PushedTheSelectedChapterHasTheFocusInEitherLayout)
{
    for (const int width : {600, 1100}) {
        SCOPED_TRACE(width);
        PushedPage window;
        window.stack().resize(width, 640);
        settle();
        auto *pushed = window.push(new TutorialPage(&navigator));
        const char *chapter = pushed->showsWideLayout() ? "tutorial-chapter-0" : "tutorial-strip-0";
        EXPECT_EQ(PushedPage::focused(), pushed->findChild<QWidget *>(QString::fromLatin1(chapter)));
        PushedPage::press(Qt::Key_Space);
        PushedPage::press(Qt::Key_Return);
        EXPECT_EQ(pushed->selectedIndex(), 0);
        EXPECT_TRUE(navigator.calls.empty()) << "the keys choose the chapter and do not leave";
    }
}

} // namespace
} // namespace ovrel::test
