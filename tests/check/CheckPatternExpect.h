#pragma once

// What the pattern screen must show on a 1920 x 1080 screen, pixel by pixel: checked on the drawn bitmap and
// on a screenshot of the real program.

#include "check/CheckPattern.h"

#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

#include <climits>

namespace checkexpect {

constexpr QRgb kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kGrey127 = 0xFF7F7F7F;

inline QRgb grey(int g) {
    return qRgb(g, g, g);
}

// The band rectangle's outline: left and right columns, top and bottom rows (inclusive pixel coordinates).
inline void expectOutline(const QImage& img, int x1, int y1, int x2, int y2) {
    for (int y = std::max(0, y1); y <= std::min(img.height() - 1, y2); ++y) {
        if (x1 >= 0) {
            EXPECT_EQ(img.pixel(x1, y), kGrey127) << x1 << "," << y;
        }
        if (x2 < img.width()) {
            EXPECT_EQ(img.pixel(x2, y), kGrey127) << x2 << "," << y;
        }
    }
    for (int x = std::max(0, x1); x <= std::min(img.width() - 1, x2); ++x) {
        if (y1 >= 0) {
            EXPECT_EQ(img.pixel(x, y1), kGrey127) << x << "," << y1;
        }
        if (y2 < img.height()) {
            EXPECT_EQ(img.pixel(x, y2), kGrey127) << x << "," << y2;
        }
    }
}

// Bands, outlines and the three ramps at their places.
inline void expectFullHdBandsAndRamps(const QImage& img) {
    ASSERT_EQ(img.size(), QSize(1920, 1080));
    const int left = 560, top = 265;
    for (int n = 1; n <= 5; ++n) {
        const int t = top + 110 * (n - 1);
        SCOPED_TRACE(n);
        expectOutline(img, left - 2, t - 5, left + 799, t + 99);
        EXPECT_EQ(img.pixel(left - 3, t + 50), kBlack); // outside the band
        EXPECT_EQ(img.pixel(left + 800, t + 50), kBlack);
        EXPECT_EQ(img.pixel(left + 400, t - 6), kBlack);
        EXPECT_EQ(img.pixel(left + 400, t + 100), kBlack);
    }
    // Band 1 rows 260..364, band 5 rows 700..804.
    EXPECT_EQ(img.pixel(700, 260), kGrey127);
    EXPECT_EQ(img.pixel(700, 364), kGrey127);
    EXPECT_EQ(img.pixel(700, 700), kGrey127);
    EXPECT_EQ(img.pixel(700, 804), kGrey127);
    EXPECT_EQ(img.pixel(700, 805), kBlack);
    EXPECT_EQ(img.pixel(700, 259), kBlack);
    EXPECT_EQ(img.pixel(559, 261), kWhite);
    EXPECT_EQ(img.pixel(1358, 363), kWhite);
    EXPECT_EQ(img.pixel(559, 371), kBlack);

    // Ramps: bar v covers columns 591 + 3v .. 593 + 3v and rows top_n - 4 .. top_n + 98.
    for (int n = 3; n <= 5; ++n) {
        const int t = top + 110 * (n - 1);
        for (int v = 0; v < 256; ++v) {
            const QRgb c = qRgb(n == 3 ? v : 0, n == 4 ? v : 0, n == 5 ? v : 0);
            for (int x = 591 + 3 * v; x <= 593 + 3 * v; ++x) {
                ASSERT_EQ(img.pixel(x, t - 4), c) << n << " " << v;
                ASSERT_EQ(img.pixel(x, t + 98), c) << n << " " << v;
            }
        }
        EXPECT_EQ(img.pixel(590, t + 10), kBlack);
        EXPECT_EQ(img.pixel(1359, t + 10), kGrey127); // right outline just after bar 255 (1356..1358)
        EXPECT_EQ(img.pixel(700, t - 5), kGrey127);
        EXPECT_EQ(img.pixel(700, t + 99), kGrey127);
    }
    EXPECT_EQ(img.pixel(591, 481), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(1358, 481), qRgb(255, 0, 0));
}

// Both digit bands: nothing but the band's fill, its outline and the ten grey steps; each digit in its cell.
inline void expectFullHdDigits(const QImage& img) {
    using checkpattern::kSteps;
    ASSERT_EQ(img.size(), QSize(1920, 1080));
    const int left = 560, top = 265;
    for (int band = 1; band <= 2; ++band) {
        const int t = top + 110 * (band - 1);
        const QRgb background = band == 1 ? kWhite : kBlack;
        QSet<QRgb> allowed{background, kGrey127};
        for (int i = 0; i < 10; ++i)
            allowed << grey(band == 1 ? 256 - kSteps[i] : kSteps[i]);
        // Unsmoothed text: every pixel of the band is its fill, its outline or one of the ten steps.
        for (int y = t - 5; y < t + 100; ++y)
            for (int x = left - 2; x < left + 800; ++x)
                ASSERT_TRUE(allowed.contains(img.pixel(x, y))) << band << " at " << x << "," << y;
        for (int i = 0; i < 10; ++i) {
            const QRgb ink = grey(band == 1 ? 256 - kSteps[i] : kSteps[i]);
            if (ink == background) continue; // "0" in white on white: invisible by design
            int count = 0, minX = INT_MAX, minY = INT_MAX, maxY = 0;
            for (int y = t - 5; y < t + 100; ++y)
                for (int x = left - 2; x < left + 800; ++x)
                    if (img.pixel(x, y) == ink) {
                        ++count;
                        minX = std::min(minX, x);
                        minY = std::min(minY, y);
                        maxY = std::max(maxY, y);
                    }
            SCOPED_TRACE(testing::Message() << "band " << band << " digit " << i);
            EXPECT_GT(count, 200);
            // Drawn from its top-left corner at (left + 18 + 80 i, top): a 56-point digit fills the cell.
            EXPECT_GE(minX, left + 18 + 80 * i);
            EXPECT_LT(minX, left + 18 + 80 * i + 20);
            EXPECT_GE(minY, t);
            EXPECT_LT(minY, t + 25);
            EXPECT_GT(maxY - minY, 45);
            EXPECT_LT(maxY, t + 99);
        }
    }
}

} // namespace checkexpect
