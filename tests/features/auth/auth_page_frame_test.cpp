/*
 * Checks how the outer padding grows with the space available, first through the static
 * calculation and then on a shown frame that is resized.
 */
#include "features/auth/auth_page_frame.h"

#include <QLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

TEST(AuthPageFrameTest, OuterPaddingFollowsTheSpaceAvailable)
{
    struct Row
    {
        QSize size;
        QMargins padding;
    };
    // Width and height switch separately: from 599 to 600 wide the sides go from 24 to 40, from
    // 719 to 720 high the top and bottom go from 24 to 48.
    const Row rows[] = {
        {QSize(599, 719), QMargins(24, 24, 24, 24)}, {QSize(600, 719), QMargins(40, 24, 40, 24)},
        {QSize(599, 720), QMargins(24, 48, 24, 48)}, {QSize(1280, 800), QMargins(40, 48, 40, 48)},
        {QSize(480, 800), QMargins(24, 48, 24, 48)},
    };
    for (const Row &row : rows)
        EXPECT_EQ(AuthPageFrame::outerPadding(row.size), row.padding)
            << row.size.width() << "x" << row.size.height();

    AuthPageFrame frame(QStringLiteral("标题"), QStringLiteral("副标题"), new QWidget);
    frame.resize(599, 800);
    frame.show();
    EXPECT_EQ(frame.widget()->layout()->contentsMargins().left(), 24);
    // One pixel more crosses the width limit, so the live layout has to follow a resize.
    frame.resize(600, 800);
    EXPECT_EQ(frame.widget()->layout()->contentsMargins().left(), 40);
    EXPECT_LE(frame.column()->width(), 440);
}

} // namespace
} // namespace ovrel::test
