#include "features/chat/chat_scroll_controller.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace ovrel::test {
namespace {

using std::chrono::milliseconds;

// A scroll area whose content the test makes taller, as rows measured late make the transcript.
struct Area
{
    Area()
    {
        content->setFixedSize(260, 2000);
        area.setWidget(content);
        area.resize(300, 300);
        area.show();
        controller.attach(&area);
    }
    QScrollBar *bar() const { return area.verticalScrollBar(); }
    bool moving() const
    {
        return controller.animation() && controller.animation()->state() == QAbstractAnimation::Running;
    }

    QScrollArea area;
    QWidget *content = new QWidget;
    ChatScrollController controller;
};

TEST(ChatScrollController, FollowsTheEndWhileItMovesAndAfterItStopped)
{
    Area a;
    a.controller.animateToEnd(milliseconds(200));
    ASSERT_TRUE(waitUntil([&] { return a.bar()->value() > 0; }));
    // Taller while it moves: it arrives at the new end, not at the one it started for.
    a.content->setFixedHeight(3500);
    ASSERT_TRUE(waitUntil([&] { return !a.moving(); }));
    EXPECT_EQ(a.bar()->maximum(), 3500 - a.area.viewport()->height());
    EXPECT_EQ(a.bar()->value(), a.bar()->maximum());

    // Taller once it stopped, with nothing asking it to move again: it stays at the end.
    a.content->setFixedHeight(5000);
    settle();
    EXPECT_EQ(a.bar()->value(), a.bar()->maximum());
    // Shorter: at the end of what is left.
    a.content->setFixedHeight(2500);
    settle();
    EXPECT_EQ(a.bar()->value(), a.bar()->maximum());
    EXPECT_TRUE(a.controller.isFollowingEnd());
}

TEST(ChatScrollController, TheUserTakesOverFromFollowing)
{
    struct Row
    {
        const char *how;
        std::function<void(Area &)> act;
    };
    const std::vector<Row> rows{
        {"a key or a click on the bar",
         [](Area &a) { a.bar()->triggerAction(QAbstractSlider::SliderPageStepSub); }},
        {"the bar's handle", [](Area &a) { a.bar()->setSliderDown(true); }},
        {"the wheel",
         [](Area &a) {
             QWidget *viewport = a.area.viewport();
             const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
             QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(viewport, &wheel);
         }},
        {"a press in the transcript",
         [](Area &a) { QTest::mousePress(a.area.viewport(), Qt::LeftButton, {}, QPoint(20, 20)); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.how);
        Area a;
        a.controller.animateToEnd(milliseconds(0));
        ASSERT_EQ(a.bar()->value(), a.bar()->maximum());
        a.controller.animateToEnd(milliseconds(400));
        row.act(a);
        EXPECT_FALSE(a.controller.isFollowingEnd());
        EXPECT_FALSE(a.moving());
        const int value = a.bar()->value();
        a.content->setFixedHeight(4000);
        settle();
        EXPECT_EQ(a.bar()->value(), value);
        // The next request follows again.
        a.controller.animateToEnd(milliseconds(0));
        EXPECT_EQ(a.bar()->value(), a.bar()->maximum());
    }
}

TEST(ChatScrollController, OneAnimationServesEveryMoveAndNoneAZeroDuration)
{
    Area a;
    // Without a duration it is at the end at once, with no animation made.
    a.controller.animateToEnd(milliseconds(0));
    EXPECT_EQ(a.bar()->value(), a.bar()->maximum());
    EXPECT_EQ(a.controller.animation(), nullptr);

    a.bar()->setValue(0);
    a.controller.animateToEnd(milliseconds(220));
    QPropertyAnimation *animation = a.controller.animation();
    ASSERT_NE(animation, nullptr);
    int destroyed = 0;
    QObject::connect(animation, &QObject::destroyed, [&destroyed] { ++destroyed; });
    for (int delta = 0; delta < 40; ++delta) {
        a.content->setFixedHeight(2000 + 30 * delta);
        a.controller.animateToEnd(milliseconds(220));
        EXPECT_EQ(a.controller.animation(), animation);
        EXPECT_EQ(animation->duration(), 220);
        EXPECT_EQ(animation->endValue().toInt(), a.bar()->maximum());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(a.controller.findChildren<QAbstractAnimation *>().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return !a.moving(); }));
    EXPECT_EQ(a.bar()->value(), a.bar()->maximum());

    // Detached, it moves nothing and follows nothing.
    a.controller.detach();
    EXPECT_FALSE(a.controller.isFollowingEnd());
    const int value = a.bar()->value();
    a.content->setFixedHeight(6000);
    a.controller.animateToEnd(milliseconds(220));
    settle();
    EXPECT_EQ(a.bar()->value(), value);
}

} // namespace
} // namespace ovrel::test
