/*
 * Checks the integer arithmetic that places a picture in the viewer. A zoom value, the picture's
 * size and the visible area go into layoutPicture, which yields the displayed size, the size of
 * the backing bitmap and the corner to draw at. Type0 to Type3 do the scaling of the four modes in
 * place on plain integers, and the pan functions take a backing size and a surface and limit how
 * far the view may move. Sizes are truncated, margins round up at the left and top, and results
 * too large for an int stop at INT_MAX.
 */
#include "viewer/ZoomGeometry.h"

#include <gtest/gtest.h>

#include <climits>

using namespace zoomgeom;

// The first two rows of fields are the input, the last two the expected layout.
struct LayoutCase {
    int zoom;
    QSize picture, visible;
    QSize displayed, backing;
    QPoint at;
};

TEST(ZoomGeometry, LaysOutPicturesForEveryMode) {
    const QSize area(1000, 700);
    // The first case in numbers: 700 / 3000 is the smaller scale, 4000 · 700 / 3000 truncates to
    // 933, and the margin of 67 gives 34 on the left. The bitmap grows past the area only along an
    // axis where the picture is larger, as 1500 x 500 at actual size does with 1500 x 700.
    const LayoutCase cases[] = {
        // Wider area than picture proportions: fit height.
        {0, {4000, 3000}, area, {933, 700}, area, {34, 0}},
        // Small pictures are enlarged by fit, kept by actual size.
        {0, {200, 100}, area, {1000, 500}, area, {0, 100}},
        {3, {200, 100}, area, {200, 100}, area, {400, 300}},
        // Fit width of a tall picture makes a taller bitmap to pan vertically.
        {1, {1000, 3000}, area, {1000, 3000}, {1000, 3000}, {0, 0}},
        {0, {1000, 700}, area, {1000, 700}, area, {0, 0}},
        {0, {3000, 4000}, area, {525, 700}, area, {238, 0}},
        // Truncation, not rounding: 333·1000/1001 = 332.67.
        {0, {1001, 333}, area, {1000, 332}, area, {0, 184}},
        {1, {4000, 3000}, area, {1000, 750}, {1000, 750}, {0, 0}},
        {1, {4000, 1000}, area, {1000, 250}, area, {0, 225}},
        {2, {4000, 3000}, area, {933, 700}, area, {34, 0}},
        {2, {3000, 1000}, area, {2100, 700}, {2100, 700}, {0, 0}},
        {3, {4000, 3000}, area, {4000, 3000}, {4000, 3000}, {0, 0}},
        {3, {1500, 500}, area, {1500, 500}, {1500, 700}, {0, 100}},
        // The odd margin pixel goes left and top.
        {3, {200, 100}, {1001, 701}, {200, 100}, {1001, 701}, {401, 301}},
        {0, {200, 100}, {1001, 701}, {1001, 500}, {1001, 701}, {0, 101}},
        // Unknown stored modes are fit.
        {7, {4000, 3000}, area, {933, 700}, area, {34, 0}},
        {-1, {200, 100}, area, {1000, 500}, area, {0, 100}},
    };
    for (const auto& c : cases) {
        const ZoomLayout l = layoutPicture(c.zoom, c.picture, c.visible);
        const auto where = ::testing::Message()
                           << "zoom " << c.zoom << ", " << c.picture.width() << "x" << c.picture.height()
                           << " in " << c.visible.width() << "x" << c.visible.height();
        EXPECT_EQ(l.displayed, c.displayed) << where;
        EXPECT_EQ(l.backing, c.backing) << where;
        EXPECT_EQ(l.drawAt, c.at) << where;
        EXPECT_EQ(l.pictureRect(), QRect(c.at, c.displayed)) << where;
        // The bitmap must cover the whole visible area, or part of the surface would have nothing
        // to show.
        EXPECT_GE(l.backing.width(), c.visible.width()) << where;
        EXPECT_GE(l.backing.height(), c.visible.height()) << where;
    }
}

TEST(ZoomGeometry, ModesFromStoredValue) {
    // Only 1, 2 and 3 select another mode; other values, negative ones included, fall back to Fit.
    const std::pair<int, ZoomMode> cases[] = {{0, Fit}, {1, FitWidth}, {2, FitHeight}, {3, ActualSize},
                                              {4, Fit}, {7, Fit},      {-1, Fit},      {INT_MIN, Fit}};
    for (const auto& [value, mode] : cases)
        EXPECT_EQ(zoomModeFrom(value), mode) << value;
}

TEST(ZoomGeometry, InPlaceFormsChangeOnlyWhatTheyOwn) {
    // All four are passed by reference: x and y go in as the picture's size and come out as the
    // displayed size, w and h go in as the area and come out as the bitmap's size.
    int x = 4000, y = 3000, w = 1000, h = 700;
    Type0(x, y, w, h);
    EXPECT_EQ(QSize(x, y), QSize(933, 700));
    EXPECT_EQ(QSize(w, h), QSize(1000, 700));

    // Fit width scales by 1000 / 1000, so the height stays 3000 and h grows from 700 to match; w
    // is left alone.
    x = 1000, y = 3000, w = 1000, h = 700;
    Type1(x, y, w, h);
    EXPECT_EQ(QSize(x, y), QSize(1000, 3000));
    EXPECT_EQ(QSize(w, h), QSize(1000, 3000));

    // Fit height gives 3000 · 700 / 1000 = 2100, so here w grows and h is left alone.
    x = 3000, y = 1000, w = 1000, h = 700;
    Type2(x, y, w, h);
    EXPECT_EQ(QSize(x, y), QSize(2100, 700));
    EXPECT_EQ(QSize(w, h), QSize(2100, 700));

    // Actual size keeps x and y. Each side of the bitmap takes the larger of area and picture:
    // 1000 over 300, and 900 over 700.
    x = 300, y = 900, w = 1000, h = 700;
    Type3(x, y, w, h);
    EXPECT_EQ(QSize(x, y), QSize(300, 900));
    EXPECT_EQ(QSize(w, h), QSize(1000, 900));
}

TEST(ZoomGeometry, ZeroSizesLeaveEverythingUnchanged) {
    const QSize area(1000, 700);
    // An undecodable picture reads 0 x 0: nothing drawn, bitmap as large as the area.
    for (int zoom = 0; zoom <= 3; ++zoom) {
        const ZoomLayout l = layoutPicture(zoom, QSize(0, 0), area);
        EXPECT_EQ(l.displayed, QSize(0, 0)) << zoom;
        EXPECT_EQ(l.backing, area) << zoom;
        // The margin is the whole area, so the corner lands in its centre: 1000 / 2 and 700 / 2.
        EXPECT_EQ(l.drawAt, QPoint(500, 350)) << zoom;
    }
    // Fit width with no width, fit height with no height: sizes stay, bitmap keeps the area's size.
    EXPECT_EQ(layoutPicture(1, QSize(0, 3000), area).displayed, QSize(0, 3000));
    // The height of 3000 would normally enlarge the bitmap, but a width of 0 gives no scale to
    // work with, so the area's size stands.
    EXPECT_EQ(layoutPicture(1, QSize(0, 3000), area).backing, area);
    EXPECT_EQ(layoutPicture(2, QSize(3000, 0), area).displayed, QSize(3000, 0));
    EXPECT_EQ(layoutPicture(2, QSize(3000, 0), area).backing, area);
    EXPECT_EQ(layoutPicture(0, QSize(0, 3000), area).displayed, QSize(0, 3000));
}

TEST(ZoomGeometry, ZeroOrNegativeSurface) {
    EXPECT_EQ(layoutPicture(0, QSize(4000, 3000), QSize(0, 0)).displayed, QSize(0, 0));
    EXPECT_EQ(layoutPicture(0, QSize(4000, 3000), QSize(0, 0)).backing, QSize(0, 0));
    EXPECT_EQ(layoutPicture(1, QSize(4000, 3000), QSize(0, 0)).backing, QSize(0, 0));
    EXPECT_EQ(layoutPicture(2, QSize(4000, 3000), QSize(0, 0)).backing, QSize(0, 0));
    const ZoomLayout actual = layoutPicture(3, QSize(4000, 3000), QSize(0, 0));
    // Actual size does not depend on the surface, so even an empty one gets a bitmap as large as
    // the picture.
    EXPECT_EQ(actual.backing, QSize(4000, 3000));
    EXPECT_EQ(actual.drawAt, QPoint(0, 0));
    // A collapsed widget may report -1: taken as 0, never a negative bitmap.
    const ZoomLayout odd = layoutPicture(0, QSize(200, 100), QSize(-1, -1));
    EXPECT_EQ(odd.backing, QSize(0, 0));
    EXPECT_EQ(odd.displayed, QSize(0, 0));
}

TEST(ZoomGeometry, HugeResultsSaturateInsteadOfWrapping) {
    // A 1-pixel-wide strip stretched to 3000 pixels would be 3·10^10 high.
    const ZoomLayout tall = layoutPicture(1, QSize(1, 10000000), QSize(3000, 700));
    // 3·10^10 is beyond INT_MAX, about 2.1·10^9; wrapped to 32 bits it would give a wrong,
    // possibly negative, height.
    EXPECT_EQ(tall.displayed, QSize(3000, INT_MAX));
    EXPECT_EQ(tall.backing, QSize(3000, INT_MAX));
    EXPECT_EQ(tall.drawAt, QPoint(0, 0));
    const ZoomLayout wide = layoutPicture(2, QSize(10000000, 1), QSize(1000, 3000));
    EXPECT_EQ(wide.displayed, QSize(INT_MAX, 3000));
    // Fit never exceeds the area, even for extreme proportions.
    EXPECT_EQ(layoutPicture(0, QSize(1, 2000000000), QSize(1000, 700)).displayed, QSize(0, 700));
    // The long side fills the area and the short one, 1 · 1000 / 2000000000, truncates to 0, so
    // the picture vanishes rather than overflowing.
    EXPECT_EQ(layoutPicture(0, QSize(2000000000, 1), QSize(1000, 700)).displayed, QSize(1000, 0));
}

TEST(ZoomGeometry, PanRangeAndClamping) {
    const QSize surface(1000, 700);
    // The range is bitmap minus surface on each axis: 3000 - 700 = 2300 down, nothing sideways.
    EXPECT_EQ(maxPanOffset(QSize(1000, 3000), surface), QPoint(0, 2300));
    EXPECT_EQ(maxPanOffset(QSize(4000, 3000), surface), QPoint(3000, 2300));
    EXPECT_EQ(maxPanOffset(surface, surface), QPoint(0, 0));
    // A bitmap smaller than the surface gives 0, not a negative range.
    EXPECT_EQ(maxPanOffset(QSize(10, 10), surface), QPoint(0, 0));
    // Each axis is limited by itself: -5 rises to 0 while 5000 drops to 2300.
    EXPECT_EQ(clampPanOffset(QPoint(-5, 5000), QSize(1000, 3000), surface), QPoint(0, 2300));
    EXPECT_EQ(clampPanOffset(QPoint(17, 1200), QSize(4000, 3000), surface), QPoint(17, 1200));
    EXPECT_EQ(clampPanOffset(QPoint(99, 99), surface, surface), QPoint(0, 0));
}
