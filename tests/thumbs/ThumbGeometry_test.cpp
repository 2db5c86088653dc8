/*
 * Checks the arithmetic that shrinks a picture into a box and sizes a tile around that box, then
 * feeds both results into the placement that centres the thumbnail.
 */
#include "thumbs/ThumbGeometry.h"

#include <gtest/gtest.h>

using namespace thumbgeom;

struct FitCase {
    int w, h;
    QSize thumb;
    QPoint at;
};

TEST(ThumbGeometry, FitsAndPlacesInDefaultTile) {
    const QSize tile = tileSize(200, 150, 4, false, 16);
    ASSERT_EQ(tile, QSize(208, 158));
    // For 3000 x 4000 the width is 150 * 3000 / 4000 = 112.5, cut to 112, and the left edge (208 -
    // 112) / 2 = 48.
    const FitCase cases[] = {
        {4000, 3000, {200, 150}, {4, 4}},  {3000, 4000, {112, 150}, {48, 4}},
        {1000, 1000, {150, 150}, {29, 4}}, {100, 50, {100, 50}, {54, 54}},
        {800, 600, {200, 150}, {4, 4}},
    };
    for (const auto& c : cases) {
        const QSize t = fitIntoBox(c.w, c.h, 200, 150);
        EXPECT_EQ(t, c.thumb) << c.w << "x" << c.h;
        EXPECT_EQ(placeInTile(tile, t, false, 16), c.at) << c.w << "x" << c.h;
    }
}

TEST(ThumbGeometry, CaptionStripKeepsThumbnailAboveIt) {
    const QSize tile = tileSize(200, 150, 4, true, 16);
    ASSERT_EQ(tile, QSize(208, 174));
    EXPECT_EQ(placeInTile(tile, fitIntoBox(4000, 3000, 200, 150), true, 16), QPoint(4, 4));
    // The strip's 16 rows are taken off before centring: (174 - 16 - 50) / 2 = 54.
    EXPECT_EQ(placeInTile(tile, fitIntoBox(100, 50, 200, 150), true, 16), QPoint(54, 54));
}

TEST(ThumbGeometry, ZeroSizesNeverDivideByZero) {
    EXPECT_EQ(fitIntoBox(0, 0, 200, 150), QSize(200, 150));
    EXPECT_EQ(fitIntoBox(0, 300, 200, 150), QSize(200, 150));
    EXPECT_EQ(fitIntoBox(100, 100, 0, 0), QSize(0, 0));
}

TEST(ThumbGeometry, ExtremeAspectRatiosStayInsideTheBox) {
    EXPECT_EQ(fitIntoBox(100000, 1, 200, 150), QSize(200, 0));
    EXPECT_EQ(fitIntoBox(1, 100000, 200, 150), QSize(0, 150));
    // Multiplying such a side by 200 leaves the 32-bit range, so plain int arithmetic would fail
    // here.
    EXPECT_EQ(fitIntoBox(2000000000, 1000000000, 200, 150), QSize(200, 100));
}
