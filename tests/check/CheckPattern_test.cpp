/*
 * Draws the monitor test pattern and the solid colour pages into images in memory and checks their
 * pixels, so no window is opened. The Full HD tests hand a fresh image to the shared pixel checks,
 * while the small-screen test finds the same bars and bands shifted by a negative origin. Page 1
 * is the pattern and pages 2 to 6 are the plain colours.
 */
#include "check/CheckPattern.h"
#include "check/CheckPatternExpect.h"

#include <gtest/gtest.h>

using namespace checkpattern;
using namespace checkexpect;

namespace {

QImage pattern(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    drawTestPattern(img, digitFont());
    return img;
}

} // namespace

TEST(CheckPattern, CentresTheAreaAndTruncatesTowardZero) {
    EXPECT_EQ(origin({1920, 1080}), QPoint(560, 265));
    EXPECT_EQ(origin({800, 550}), QPoint(0, 0));
    // An odd surplus loses its half: (1025 - 800) / 2 = 112.5 gives 112 and (769 - 550) / 2 =
    // 109.5 gives 109.
    EXPECT_EQ(origin({1025, 769}), QPoint(112, 109));
    EXPECT_EQ(origin({639, 479}), QPoint(-80, -35)); // -80.5 and -35.5 truncate toward zero
    EXPECT_EQ(digitFont().pixelSize(), 75);
}

TEST(CheckPattern, LaysOutBandsAndRampsOnAFullHdScreen) {
    expectFullHdBandsAndRamps(pattern(1920, 1080));
}

TEST(CheckPattern, DigitsShowTheirExactGreyStep) {
    expectFullHdDigits(pattern(1920, 1080));
}

TEST(CheckPattern, ASmallScreenCutsThePatternOffUnscaled) {
    for (QSize screen : {QSize(640, 480), QSize(639, 479)}) {
        const QImage img = pattern(screen.width(), screen.height());
        ASSERT_EQ(img.size(), screen);
        // origin (-80, -35): band 1 from (-82, -40) to (719, 64) inclusive.
        expectOutline(img, -82, -40, 719, 64);
        // Red bar 17 at columns 2..4, bar 255 at 716..718, rows 181..283.
        EXPECT_EQ(img.pixel(2, 181), qRgb(17, 0, 0));
        EXPECT_EQ(img.pixel(4, 283), qRgb(17, 0, 0));
        EXPECT_EQ(img.pixel(5, 181), qRgb(18, 0, 0));
        EXPECT_EQ(img.pixel(0, 300), qRgb(0, 16, 0)); // green bar 16 covers -1..1
        if (screen.width() > 718) EXPECT_EQ(img.pixel(716, 200), qRgb(255, 0, 0));
        EXPECT_EQ(img.pixel(100, 180), kGrey127); // band 3's top outline
        EXPECT_EQ(img.pixel(100, 177), kBlack);   // the gap between bands 2 and 3
    }
}

TEST(CheckPattern, SolidScreensFillEverything) {
    // Indexed by page number; the two leading zeros just fill slots 0 and 1, which the loop does
    // not read.
    const QRgb colours[] = {0, 0, qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), kWhite, kBlack};
    QImage img(320, 200, QImage::Format_RGB32);
    for (int page = 2; page <= 6; ++page) {
        drawPage(img, page, digitFont());
        for (int y = 0; y < img.height(); y += 7)
            for (int x = 0; x < img.width(); x += 7)
                ASSERT_EQ(img.pixel(x, y), colours[page]) << page;
        // Steps of 7 end at column 315 and row 196, so the far corner is checked separately.
        EXPECT_EQ(img.pixel(319, 199), colours[page]);
    }
    drawPage(img, 1, digitFont());
    EXPECT_EQ(img.pixel(0, 0), kBlack);
}
