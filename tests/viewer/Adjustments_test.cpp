// The colour adjustments as pixel arithmetic, on small pictures made here.

#include "imaging/ImageServices.h"
#include "viewer/Adjustments.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Fills a picture with pixel values given per position.
template <typename Fn> QImage picture(int w, int h, QImage::Format format, Fn colourAt) {
    QImage img(w, h, format);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = colourAt(x, y);
    }
    return img;
}

// Random colours; over a quarter of a megapixel so the work is split into bands.
QImage noise(int w, int h, QImage::Format format = QImage::Format_RGB32, quint32 seed = 7) {
    QRandomGenerator rng(seed);
    return picture(w, h, format, [&](int, int) {
        const quint32 v = rng.generate();
        return format == QImage::Format_RGB32 ? (v | 0xff000000u) : v;
    });
}

QImage threePasses(const QImage& src, const adjust::Levels& l) {
    QImage img = src;
    for (const auto& m : {adjust::levelsMatrixA(l), adjust::levelsMatrixB(l), adjust::levelsMatrixC(l)})
        img = imgsvc::applyColorMatrix(img, m);
    return img;
}

// Compares colour and alpha of every pixel, whatever the two formats.
bool samePixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(Adjustments, TheWorkedExampleOfAHundredByHundredPicture) {
    // Red: 2000 pixels at 10, 6000 at 100, 2000 at 200. Green a single value, blue two values.
    const QImage img = picture(100, 100, QImage::Format_RGB32, [](int x, int y) {
        const int i = y * 100 + x;
        const int red = i < 2000 ? 10 : i < 8000 ? 100 : 200;
        return qRgb(red, 77, i % 2 ? 0 : 255);
    });
    const adjust::Histograms h = adjust::histograms(img);
    EXPECT_EQ(h.count[0][10], 2000);
    EXPECT_EQ(h.count[0][100], 6000);
    EXPECT_EQ(h.count[0][200], 2000);
    EXPECT_EQ(adjust::clipCount(100, 100), 200);

    const auto l = adjust::levelsFrom(h, 100, 100);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->med[0], 100);
    EXPECT_EQ(l->lo[0], 10);
    EXPECT_EQ(l->hi[0], 200);
    EXPECT_FLOAT_EQ(l->s[0], 256.0f / 191.0f);
    EXPECT_NEAR(l->s[0], 1.3403, 1e-4);
    // A channel of one value: no stretch.
    EXPECT_EQ(l->lo[1], 77);
    EXPECT_EQ(l->hi[1], 77);
    EXPECT_EQ(l->s[1], 1.0f);
    // Half the pixels at 0, half at 255: the median is the first value past half, 255, so hi is 255.
    EXPECT_EQ(l->med[2], 255);
    EXPECT_EQ(l->lo[2], 0);
    EXPECT_EQ(l->hi[2], 255);
    EXPECT_FLOAT_EQ(l->s[2], 1.0f);

    EXPECT_NEAR(adjust::levelsMatrixA(*l)[4][0], 0.21569, 1e-5);
    EXPECT_NEAR(adjust::levelsMatrixB(*l)[4][0], -0.25490, 1e-5);
    EXPECT_FLOAT_EQ(adjust::levelsMatrixC(*l)[0][0], l->s[0]);
    EXPECT_EQ(adjust::levelsMatrixC(*l)[3][3], 1.0f);
    EXPECT_EQ(adjust::levelsMatrixC(*l)[4][4], 1.0f);
    EXPECT_EQ(adjust::levelsMatrixC(*l)[4][0], 0.0f);

    // 10 -> 0, 100 -> (90 * 1.3403) = 120.6 -> 121, 200 -> 255 (clamped from 254.7 rounded up).
    const QImage out = adjust::autoLevel(img);
    ASSERT_EQ(out.size(), img.size());
    EXPECT_EQ(qRed(out.pixel(0, 0)), 0);
    EXPECT_EQ(qRed(out.pixel(0, 50)), 121);
    EXPECT_EQ(qRed(out.pixel(0, 99)), 255);
    EXPECT_EQ(qGreen(out.pixel(0, 0)), 0); // min(77, 77) - 77 = 0, times 1
}

TEST(Adjustments, SmallPicturesAndTheClipRule) {
    struct Case {
        int w, h;
        qint64 clip;
    } cases[] = {{7, 7, 0}, {5, 10, 1}, {100, 100, 200}, {6000, 4000, 480000}, {70000, 70000, 98000000}};
    for (const Case& c : cases)
        EXPECT_EQ(adjust::clipCount(c.w, c.h), c.clip) << c.w << "x" << c.h;

    // Fewer than 50 pixels: no clipping, so lo and hi are the smallest and largest values present.
    const QImage img =
        picture(7, 7, QImage::Format_RGB32, [](int x, int y) { return qRgb(30 + x * 10, 200 - y * 3, 5 + x + y); });
    const auto l = adjust::levelsFrom(adjust::histograms(img), 7, 7);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->lo[0], 30);
    EXPECT_EQ(l->hi[0], 90);
    EXPECT_EQ(l->lo[1], 182);
    EXPECT_EQ(l->hi[1], 200);
    EXPECT_EQ(l->lo[2], 5);
    EXPECT_EQ(l->hi[2], 17);

    EXPECT_FALSE(adjust::levelsFrom(adjust::Histograms{}, 0, 10));
    EXPECT_FALSE(adjust::levelsFrom(adjust::Histograms{}, 10, 0));
}

TEST(Adjustments, AutoLevelIsTheThreeMatrixPassesInOneTablePass) {
    for (const QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
        // Values squeezed into 40..199, so the stretch has work to do.
        QImage src = noise(520, 520, f);
        for (int y = 0; y < src.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(src.scanLine(y));
            for (int x = 0; x < src.width(); ++x) {
                const QRgb p = line[x];
                line[x] = qRgba(40 + qRed(p) % 160, 40 + qGreen(p) % 100, 90 + qBlue(p) % 60, qAlpha(p));
            }
        }
        const auto l = adjust::levelsFrom(adjust::histograms(src), src.width(), src.height());
        ASSERT_TRUE(l);
        const QImage fast = adjust::autoLevel(src);
        EXPECT_TRUE(samePixels(fast, threePasses(src, *l))) << "format " << int(f);
        if (f == QImage::Format_ARGB32) {
            EXPECT_TRUE(fast.hasAlphaChannel());
            EXPECT_EQ(qAlpha(fast.pixel(3, 5)), qAlpha(src.pixel(3, 5)));
        }
    }
}

TEST(Adjustments, LevelsTablesFollowTheClosedForm) {
    adjust::Levels l;
    l.lo = {10, 0, 77};
    l.hi = {200, 255, 77};
    for (int c = 0; c < 3; ++c)
        l.s[c] = l.hi[c] > l.lo[c] ? float(256.0L / (l.hi[c] - l.lo[c] + 1)) : 1.0f;
    const adjust::ChannelTables t = adjust::levelsTables(l);
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            const float stretched = float(std::max(0, std::min(v, l.hi[c]) - l.lo[c])) * l.s[c];
            const int want = std::min(255, int(stretched + 0.5f));
            ASSERT_EQ(t[c][v], want) << "channel " << c << " value " << v;
        }
}

TEST(Adjustments, DesaturationWeighsEachChannelPointThreeThreeThree) {
    // 250 + 251 + 251 = 752: a third would give 250.67 -> 251, the weight 0.333 gives 250.42 -> 250.
    const struct {
        QRgb in;
        int grey;
    } cases[] = {{qRgb(250, 251, 251), 250}, {qRgb(255, 255, 255), 255}, {qRgb(0, 0, 0), 0},
                 {qRgb(255, 0, 0), 85}, {qRgb(3, 0, 0), 1}, {qRgb(100, 150, 200), 150}};
    for (const auto& c : cases) {
        QImage one(1, 1, QImage::Format_RGB32);
        one.setPixel(0, 0, c.in);
        const QRgb out = adjust::desaturate(one).pixel(0, 0);
        EXPECT_EQ(qRed(out), c.grey) << std::hex << c.in;
        EXPECT_EQ(qGreen(out), c.grey);
        EXPECT_EQ(qBlue(out), c.grey);
    }
    EXPECT_EQ(adjust::desaturateMatrix()[1][2], 0.333f);
    EXPECT_NE(adjust::desaturateMatrix()[1][2], 1.0f / 3.0f);
    for (const QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
        const QImage src = noise(640, 480, f, 11);
        EXPECT_TRUE(samePixels(adjust::desaturate(src), imgsvc::applyColorMatrix(src, adjust::desaturateMatrix())))
            << "format " << int(f);
    }
}

TEST(Adjustments, NegativeTwiceRestoresThePicture) {
    for (const QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
        const QImage src = noise(700, 400, f, 3);
        const QImage once = adjust::negative(src);
        EXPECT_TRUE(samePixels(once, imgsvc::applyColorMatrix(src, adjust::negativeMatrix())));
        EXPECT_EQ(qRed(once.pixel(9, 9)), 255 - qRed(src.pixel(9, 9)));
        EXPECT_TRUE(samePixels(adjust::negative(once), src)) << "format " << int(f);
    }
    // A premultiplied picture is worked on its straight colours and comes back the same.
    QImage pm(2, 1, QImage::Format_ARGB32);
    pm.setPixel(0, 0, qRgba(200, 100, 0, 128));
    pm.setPixel(1, 0, qRgba(10, 20, 30, 255));
    const QImage out = adjust::negative(pm.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    const QRgb p = out.convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
    EXPECT_EQ(qAlpha(p), 128);
    EXPECT_NEAR(qRed(p), 55, 2);
    EXPECT_NEAR(qGreen(p), 155, 2);
    EXPECT_EQ(qBlue(p), 255);
}

TEST(Adjustments, SoftLightBlursAndKeepsTheSize) {
    // Left half black, right half white.
    const QImage src = picture(400, 320, QImage::Format_RGB32,
                               [](int x, int) { return x < 200 ? qRgb(0, 0, 0) : qRgb(255, 255, 255); });
    const QImage out = adjust::softLight(src);
    ASSERT_EQ(out.size(), src.size());
    // The hard edge becomes a slope spread over many columns, and stays dark left and light right.
    int greys = 0;
    for (int x = 0; x < 400; ++x) {
        const int v = qRed(out.pixel(x, 160));
        if (v > 20 && v < 235) ++greys;
        if (x > 0) {
            EXPECT_GE(v + 1, qRed(out.pixel(x - 1, 160))) << "at " << x;
        }
    }
    EXPECT_GT(greys, 10); // the edge spreads over one reduced pixel, 20 columns
    EXPECT_LT(qRed(out.pixel(0, 0)), 30);
    EXPECT_GT(qRed(out.pixel(399, 319)), 225);

    // The smallest picture with a reduced copy: 20 x 16 becomes its average colour.
    const QImage tiny = picture(20, 16, QImage::Format_RGB32,
                                [](int x, int) { return x < 10 ? qRgb(0, 0, 0) : qRgb(200, 100, 50); });
    const QImage flat = adjust::softLight(tiny);
    ASSERT_EQ(flat.size(), QSize(20, 16));
    EXPECT_NEAR(qRed(flat.pixel(0, 0)), 100, 2);
    EXPECT_NEAR(qRed(flat.pixel(19, 15)), 100, 2);

    // No reduced copy below 20 x 16: no result, so the caller keeps its picture.
    for (const QSize s : {QSize(19, 100), QSize(100, 15), QSize(1, 1)})
        EXPECT_TRUE(adjust::softLight(QImage(s, QImage::Format_RGB32)).isNull()) << s.width() << "x" << s.height();
}

TEST(Adjustments, AnEmptyPictureGivesNoResult) {
    const QImage empty;
    EXPECT_TRUE(adjust::autoLevel(empty).isNull());
    EXPECT_TRUE(adjust::desaturate(empty).isNull());
    EXPECT_TRUE(adjust::negative(empty).isNull());
    EXPECT_TRUE(adjust::softLight(empty).isNull());
    const adjust::Histograms h = adjust::histograms(empty);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(std::count(h.count[c].begin(), h.count[c].end(), 0), 256);
}

TEST(Adjustments, ATwentyFourMegapixelPicture) {
    // Red runs 0..255 along each line, green is 60 in the top quarter and 180 below, blue a constant.
    QImage img(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        if (y == 0 || y == 1000) {
            QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = qRgb(x % 256, y < 1000 ? 60 : 180, 33);
        } else {
            memcpy(img.scanLine(y), img.constScanLine(y < 1000 ? 0 : 1000), img.bytesPerLine());
        }
    }
    const adjust::Histograms h = adjust::histograms(img);
    qint64 total = 0;
    for (qint64 n : h.count[0])
        total += n;
    EXPECT_EQ(total, 24000000);
    const auto l = adjust::levelsFrom(h, 6000, 4000);
    ASSERT_TRUE(l);
    // clip = 480000; a red value fills 4000 * 23 or 24 columns (92000 or 96000 pixels), so 5 or 6 values
    // make the 2 % at each end.
    EXPECT_EQ(l->lo[0], 5);
    EXPECT_EQ(l->hi[0], 250);
    EXPECT_EQ(l->lo[1], 60); // 6 million pixels at 60 exceed the clip at once
    EXPECT_EQ(l->hi[1], 180);
    EXPECT_EQ(l->lo[2], 33);
    EXPECT_EQ(l->hi[2], 33);

    // The table pass over the whole picture is measured by the benchmark; the tables decide its pixels.
    const adjust::ChannelTables t = adjust::levelsTables(*l);
    EXPECT_EQ(t[0][5], 0);
    EXPECT_EQ(t[0][250], 255);
    EXPECT_EQ(t[0][128], std::min(255, int(float(123) * l->s[0] + 0.5f)));
    EXPECT_EQ(t[1][180], 254); // (180 - 60) * 256 / 121 = 253.9
    EXPECT_EQ(t[2][33], 0);
}
