/*
 * Checks the grid arithmetic on plain numbers, with no window: tile positions for a container
 * width, the column count and the wheel step. Tiles run left to right from (2, 2), and the column
 * count must agree with where they land.
 */
#include "thumbs/GridLayout.h"

#include <gtest/gtest.h>

using namespace gridlayout;

namespace {
// The last two numbers are the pitches: the second column starts at 2 + 212 = 214, the second row
// at 2 + 166 = 168.
const Metrics kDefault{200, 212, 166};
const Metrics kCaptions{200, 212, 182};
} // namespace

TEST(GridLayout, TwoColumnsAt517Pixels) {
    const auto pos = positions(3, 517, kDefault);
    ASSERT_EQ(pos.size(), 3u);
    EXPECT_EQ(pos[0], QPoint(2, 2));
    EXPECT_EQ(pos[1], QPoint(214, 2));
    EXPECT_EQ(pos[2], QPoint(2, 168));
    EXPECT_EQ(columnCount(517, kDefault), 2);
}

TEST(GridLayout, CaptionsLengthenTheRowPitch) {
    EXPECT_EQ(positions(3, 517, kCaptions)[2], QPoint(2, 184));
}

TEST(GridLayout, NarrowContainers) {
    const auto at223 = positions(2, 223, kDefault);
    EXPECT_EQ(at223[0], QPoint(2, 2));
    EXPECT_EQ(at223[1], QPoint(2, 168));
    EXPECT_EQ(columnCount(223, kDefault), 1);
    // Too narrow even for one box: the first tile still sits in row 0, every other gets a row of its own.
    const auto at221 = positions(3, 221, kDefault);
    EXPECT_EQ(at221[0], QPoint(2, 2));
    EXPECT_EQ(at221[1], QPoint(2, 168));
    EXPECT_EQ(at221[2], QPoint(2, 334));
    EXPECT_EQ(columnCount(221, kDefault), 1);
}

TEST(GridLayout, ColumnCountMatchesPositions) {
    for (int width : {0, 100, 222, 223, 434, 435, 436, 1000, 1920}) {
        const auto pos = positions(50, width, kDefault);
        // Fifty tiles overfill the first row even at 1920 pixels, so those at y 2 give the
        // columns.
        int columns = 0;
        for (const QPoint& p : pos)
            if (p.y() == 2) ++columns;
        EXPECT_EQ(columns, columnCount(width, kDefault)) << width;
    }
    EXPECT_TRUE(positions(0, 500, kDefault).empty());
}

TEST(GridLayout, WheelStep) {
    EXPECT_EQ(wheelStep(150), 50);
    EXPECT_EQ(wheelStep(100), 33);
}
