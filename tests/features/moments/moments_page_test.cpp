#include "features/moments/moments_page.h"
#include "support/task_runner.h"
#include "theme/theme_controller.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

TEST(TimelinePainter, RepaintsOnlyForNewColours)
{
    const TimelinePainter a(Qt::gray, Qt::black);
    EXPECT_FALSE(TimelinePainter(Qt::gray, Qt::black).shouldRepaint(a));
    EXPECT_TRUE(TimelinePainter(Qt::white, Qt::black).shouldRepaint(a));
    EXPECT_TRUE(TimelinePainter(Qt::gray, Qt::white).shouldRepaint(a));
}

TEST(TimelinePainter, DrawsTheLineAndTheFixedDots)
{
    QImage image(101, 420, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        TimelinePainter(QColor(Qt::red), QColor(Qt::blue)).paint(painter, QSizeF(101, 420));
    }
    // The dots' fill at their centres, the line between them; nothing beside the line.
    for (int height : TimelinePainter::dotHeights)
        EXPECT_EQ(image.pixelColor(50, height).blue(), 255) << height;
    EXPECT_GT(image.pixelColor(50, 200).red(), 100);
    EXPECT_EQ(image.pixelColor(20, 200).alpha(), 0);
}

TEST(MomentsPage, AnnouncesThePlaceholder)
{
    MomentsPage page;
    page.resize(800, 700);
    page.show();
    settle();
    QWidget *timeline = page.findChild<QWidget *>(QStringLiteral("moments-development-timeline"));
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(timeline->accessibleName(), QStringLiteral("朋友圈功能正在开发"));
    EXPECT_GE(timeline->height(), 420);
}

} // namespace
} // namespace ovrel::test
