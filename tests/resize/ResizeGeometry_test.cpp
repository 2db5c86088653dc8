/*
 * Checks the arithmetic behind resizing with tables of worked cases: where a picture is drawn in
 * its output, which type and mode numbers are accepted, how output files are named and how far a
 * JPEG may be reduced while decoding. The functions are called with plain values and share no
 * state, so the cases can stand in any order. The decode scale depends on the size a picture is
 * drawn at, which in fill mode can exceed the output.
 */
#include "resize/ResizeGeometry.h"

#include <gtest/gtest.h>

using namespace resizegeom;

// The first three values are inputs, the last two the expected plan. The mode is a plain int so
// that numbers outside the known modes can be listed too.
struct PlanCase {
    int mode;
    QSize picture, target;
    QSize output;
    // In output coordinates, so a negative origin means cutting. With {-200, 0, 1200, 600} on an
    // output 800 wide, 200 columns are lost on each side.
    QRect draw;
};

TEST(ResizeGeometry, PlansEveryMode) {
    const QSize t(800, 600);
    // Divisions drop the fraction. Fitting 3001x1000 gives a height of 1000 * 800 / 3001 = 266.6,
    // so 266. Filling from 3000x4000 gives 4000 * 800 / 3000 = 1066, and the offset is (600 -
    // 1066) / 2 = -233.
    const PlanCase cases[] = {
        // Fit: output is exactly the fitted picture, no border.
        {Fit, {4000, 3000}, t, {800, 600}, {0, 0, 800, 600}},
        {Fit, {3000, 4000}, t, {450, 600}, {0, 0, 450, 600}},
        {Fit, {400, 300}, t, {800, 600}, {0, 0, 800, 600}}, // enlarged
        {Fit, {1000, 1000}, t, {600, 600}, {0, 0, 600, 600}},
        {Fit, {3001, 1000}, t, {800, 266}, {0, 0, 800, 266}}, // truncated, not rounded
        // Fill: covers the output, overflow cut equally.
        {Fill, {4000, 2000}, t, {800, 600}, {-200, 0, 1200, 600}},
        {Fill, {3000, 4000}, t, {800, 600}, {0, -233, 800, 1066}},
        {Fill, {400, 300}, t, {800, 600}, {0, 0, 800, 600}},
        {Fill, {100, 100}, t, {800, 600}, {0, -100, 800, 800}},
        // Stretch: always the target.
        {Stretch, {4000, 2000}, t, {800, 600}, {0, 0, 800, 600}},
        {Stretch, {17, 5000}, t, {800, 600}, {0, 0, 800, 600}},
        // Modes from a hand-edited configuration count as fit.
        {7, {3000, 4000}, t, {450, 600}, {0, 0, 450, 600}},
        {-1, {4000, 3000}, t, {800, 600}, {0, 0, 800, 600}},
        // Products beyond int.
        {Fit, {30000, 20000}, {30000, 30000}, {30000, 20000}, {0, 0, 30000, 20000}},
    };
    for (const PlanCase& c : cases) {
        // The mode sits between the two sizes and all five arguments are numbers, so a wrong order
        // would still compile.
        const Plan p =
            plan(c.picture.width(), c.picture.height(), c.mode, c.target.width(), c.target.height());
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " picture " << c.picture.width() << "x" << c.picture.height());
        EXPECT_TRUE(p.valid());
        EXPECT_EQ(p.output, c.output);
        EXPECT_EQ(p.draw, c.draw);
    }
}

TEST(ResizeGeometry, RefusesPicturesAndTargetsWithoutArea) {
    // Each row is picture width and height, then target width and height.
    const int bad[][4] = {{0, 0, 800, 600},
                          {4000, 0, 800, 600},
                          {4000, 3000, 0, 600},
                          {4000, 3000, 800, 0},
                          {4000, 3000, -5, 600}};
    // Stretch must refuse these as well, though it keeps no proportions. In the sliver case after
    // the loop the height is 1 * 800 / 100000 = 0.008, which becomes 0.
    for (int mode = 0; mode < kModeCount; ++mode)
        for (const auto& b : bad)
            EXPECT_FALSE(plan(b[0], b[1], mode, b[2], b[3]).valid())
                << mode << ": " << b[0] << "x" << b[1] << " -> " << b[2] << "x" << b[3];
    // A fitted sliver that truncates to no rows at all.
    EXPECT_FALSE(plan(100000, 1, Fit, 800, 600).valid());
}

TEST(ResizeGeometry, TypesAndOutOfRangeValues) {
    // The position in both arrays is the type number, so their order is part of the check. A
    // further type needs an entry in each, or the loop up to kTypeCount would read past their end.
    const char* const ext[] = {".jpg", ".bmp", ".tif", ".png", ".gif"};
    const char* const mime[] = {"image/jpeg", "image/bmp", "image/tiff", "image/png", "image/gif"};
    for (int i = 0; i < kTypeCount; ++i) {
        EXPECT_EQ(targetType(i).extension, ext[i]);
        EXPECT_EQ(targetType(i).mime, mime[i]);
    }
    // -1 and 5 lie just outside the listed types. A bad type falls back to 0, the JPEG entry, and
    // a bad mode to Fit.
    for (int bad : {-1, 5, 255}) {
        EXPECT_EQ(sanitizedType(bad), 0);
        EXPECT_EQ(targetType(bad).extension, ".jpg");
        EXPECT_EQ(sanitizedMode(bad), Fit);
    }
    EXPECT_EQ(sanitizedMode(2), Stretch);
}

TEST(ResizeGeometry, NamesOutputFiles) {
    // Only the last suffix is replaced, so a.b.JPEG keeps its "a.b". A dot in a folder name is not
    // taken for a suffix, and a closing slash on the folder is not doubled.
    const char* const cases[][4] = {
        // picture, extension, folder, path
        {"/pics/a.jpg", ".png", "/out", "/out/a.png"},
        {"/pics/a.jpg", ".png", "/out/", "/out/a.png"},
        {"/pics/a.jpg", ".png", "/x/y", "/x/y/a.png"},
        {"/pics/a.b.JPEG", ".gif", "/out", "/out/a.b.gif"},
        {"/pics.d/noext", ".tif", "/out", "/out/noext.tif"},
        {"/p/照片.PNG", ".jpg", "/输出/", "/输出/照片.jpg"},
    };
    for (const auto& c : cases) {
        const QString name = outputName(QString::fromUtf8(c[0]), QString::fromUtf8(c[1]));
        EXPECT_EQ(outputPath(QString::fromUtf8(c[2]), name), QString::fromUtf8(c[3])) << c[0] << " " << c[2];
    }
}

TEST(ResizeGeometry, PicksTheSmallestDctScaleKeepingTwiceTheTarget) {
    // The decoded size is each side times M / 8, rounded up: 4001 / 8 = 500.1 gives 501. The
    // chosen M is the smallest that leaves at least twice the drawn size. For 4000 drawn at 1200
    // the need is 2400; 4/8 leaves 2000, so 5/8 with 2500 is taken. When no smaller M reaches
    // that, as for 2001 out of 4000, it is 8, the full size.
    struct Case {
        QSize picture, draw;
        int scale; // M of M/8
        QSize decode;
    } const cases[] = {
        {{4000, 3000}, {1600, 1200}, 7, {3500, 2625}}, // 6/8 would leave 3000 x 2250, less than twice
        {{4000, 3000}, {1000, 750}, 4, {2000, 1500}},
        {{4000, 3000}, {800, 600}, 4, {2000, 1500}}, // 3/8 leaves 1500, short of 1600
        {{4000, 3000}, {750, 562}, 3, {1500, 1125}}, // twice exactly is enough
        {{4000, 3000}, {600, 450}, 3, {1500, 1125}},
        {{4000, 3000}, {500, 375}, 2, {1000, 750}},
        {{4000, 3000}, {200, 150}, 1, {500, 375}},
        {{4001, 3001}, {200, 150}, 1, {501, 376}}, // libjpeg rounds up
        {{6000, 4000}, {1600, 1067}, 5, {3750, 2500}},
        {{1600, 1200}, {200, 150}, 2, {400, 300}},
        {{3000, 4000}, {1200, 1600}, 7, {2625, 3500}},
        {{100, 100}, {800, 600}, 8, {100, 100}}, // enlarging: full size
        {{4000, 3000}, {2001, 1500}, 8, {4000, 3000}},
        // Fill mode draws beyond the output: the drawn size counts, not the output's.
        {{4000, 2000}, {1200, 600}, 5, {2500, 1250}},
        {{4000, 2000}, {1800, 900}, 8, {4000, 2000}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dctScale(c.picture.width(), c.picture.height(), c.draw), c.scale)
            << c.picture.width() << "x" << c.picture.height() << " for " << c.draw.width();
        // Checked with the same inputs as the scale, since the two must agree: the decoded size
        // has to be the one that belongs to the chosen M.
        EXPECT_EQ(dctDecodeSize(c.picture.width(), c.picture.height(), c.draw), c.decode)
            << c.picture.width() << "x" << c.picture.height() << " for " << c.draw.width();
    }
}
