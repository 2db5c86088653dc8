// Thumbnails of interlaced PNGs from their first Adam7 passes: the grid is exactly every 8th, 4th or 2nd
// pixel of the picture, of any layout, only the start of the file is read, and only large pictures take it.

#include "imaging/PngPasses.h"

#include "imaging/ImageServices.h"
#include "thumbs/ThumbnailDecoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include <png.h>

namespace {

struct Layout {
    const char* name;
    int colour = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool transparentPalette = false; // a palette with a tRNS chunk
};

// A PNG written by libpng of w x h whose every sample differs with x and y (16-bit samples in both bytes), so
// a pixel from the wrong place or a wrong channel shows. `noise` makes the data hard to compress, so its
// passes take room in the file as in a photograph.
QByteArray pngBytes(int w, int h, const Layout& k, bool interlaced, bool noise = false) {
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<QByteArray*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<const char*>(data), qsizetype(n));
        },
        nullptr);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), k.depth, k.colour,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(200);
    std::vector<png_byte> alphas(200);
    for (int i = 0; i < 200; ++i) {
        palette[size_t(i)] = png_color{png_byte(i), png_byte(255 - i), png_byte(i * 7)};
        alphas[size_t(i)] = png_byte(i * 5 / 4);
    }
    if (k.colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 200);
    if (k.transparentPalette) png_set_tRNS(png, info, alphas.data(), 200, nullptr);
    // A text chunk before the pixels, which the passes step over.
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_zTXt;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("stepped over, never inflated");
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    if (k.depth == 16) png_set_swap(png);
    const int channels = k.colour == PNG_COLOR_TYPE_RGB          ? 3
                         : k.colour == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : k.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                 : 1;
    const size_t rowBytes = size_t(w) * size_t(channels) * size_t(k.depth == 16 ? 2 : 1);
    std::vector<png_byte> image(rowBytes * size_t(h));
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    quint32 seed = 5;
    for (int y = 0; y < h; ++y) {
        png_bytep row = image.data() + size_t(y) * rowBytes;
        rows[size_t(y)] = row;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const quint32 v = (quint32(x) * 40503u + quint32(y) * 2654435761u + quint32(c) * 977u) ^
                                  (noise ? seed >> 8 : 0);
                if (k.colour == PNG_COLOR_TYPE_PALETTE)
                    row[x] = png_byte(v % 200);
                else if (k.depth == 16)
                    reinterpret_cast<quint16*>(row)[x * channels + c] = quint16(v >> 7);
                else
                    row[x * channels + c] = png_byte(v >> 9);
            }
    }
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Qt's reader on the same bytes, 8 bits a channel, not premultiplied.
QImage qtDecode(const QByteArray& bytes) {
    QImage img = QImage::fromData(bytes, "png");
    img.setColorSpace(QColorSpace());
    return img.convertToFormat(QImage::Format_ARGB32);
}

jpegdecode::Decoded firstPasses(const QByteArray& bytes, QSize towards, qint64 fromPixels = 0,
                                qint64* readUpTo = nullptr) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    jpegdecode::Decoded d = pngdecode::decodeFirstPasses(buffer, 0, towards, fromPixels);
    if (readUpTo) *readUpTo = buffer.pos();
    return d;
}

} // namespace

TEST(PngPasses, TheGridIsEveryStepthPixelOfThePictureWhateverItsLayout) {
    const Layout layouts[] = {
        {"RGB"},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA},
        {"grey", PNG_COLOR_TYPE_GRAY},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA},
        {"palette", PNG_COLOR_TYPE_PALETTE},
        {"palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, true},
        {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16},
        {"16-bit RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"16-bit grey", PNG_COLOR_TYPE_GRAY, 16},
    };
    // A grid at least twice the size asked for each way, the coarsest such: 203 x 157 gives 26 x 20 at 8,
    // 51 x 40 at 4, 102 x 79 at 2.
    const struct {
        QSize towards;
        int step;
    } sizes[] = {{{13, 10}, 8}, {{20, 18}, 4}, {{50, 39}, 2}};
    for (const Layout& k : layouts) {
        SCOPED_TRACE(k.name);
        const QByteArray bytes = pngBytes(203, 157, k, true);
        ASSERT_FALSE(bytes.isEmpty());
        const QImage full = qtDecode(bytes);
        ASSERT_EQ(full.size(), QSize(203, 157));
        for (const auto& s : sizes) {
            SCOPED_TRACE(s.step);
            const quint64 before = pngdecode::firstPassesCount();
            const jpegdecode::Decoded d = firstPasses(bytes, s.towards);
            ASSERT_EQ(d.outcome, jpegdecode::Outcome::Ok);
            EXPECT_EQ(pngdecode::firstPassesCount(), before + 1);
            EXPECT_EQ(d.fullSize, QSize(203, 157));
            const QImage grid = d.image.convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(grid.size(), QSize((203 + s.step - 1) / s.step, (157 + s.step - 1) / s.step));
            EXPECT_EQ(d.image.hasAlphaChannel(), (k.colour & PNG_COLOR_MASK_ALPHA) || k.transparentPalette);
            int worst = 0;
            for (int y = 0; y < grid.height(); ++y)
                for (int x = 0; x < grid.width(); ++x) {
                    const QRgb a = grid.pixel(x, y), b = full.pixel(x * s.step, y * s.step);
                    for (const int delta : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b),
                                            qAlpha(a) - qAlpha(b)})
                        worst = std::max(worst, std::abs(delta));
                }
            // 16-bit samples rounded to 8 bits by libpng here and by Qt there may part by one step.
            EXPECT_LE(worst, k.depth == 16 ? 1 : 0);
        }
    }
}

TEST(PngPasses, OnlyTheStartOfThePixelDataIsRead) {
    const QByteArray bytes = pngBytes(400, 400, {"RGB"}, true, true);
    qint64 readUpTo = 0;
    const jpegdecode::Decoded d = firstPasses(bytes, {20, 20}, 0, &readUpTo);
    ASSERT_EQ(d.outcome, jpegdecode::Outcome::Ok);
    ASSERT_EQ(d.image.size(), QSize(50, 50));
    // The first pass is 1/64 of the pixels; with libpng's read-ahead well under a tenth of the file.
    EXPECT_LT(readUpTo, bytes.size() / 10) << readUpTo << " of " << bytes.size();
}

TEST(PngPasses, WhatTheFirstPassesDoNotServeIsLeftToTheFullDecode) {
    const QByteArray interlaced = pngBytes(203, 157, {"RGB"}, true);
    const struct {
        const char* what;
        QByteArray bytes;
        QSize towards;
        qint64 fromPixels;
    } cases[] = {
        {"not interlaced", pngBytes(203, 157, {"RGB"}, false), {13, 10}, 0},
        {"fewer pixels than the threshold", interlaced, {13, 10}, 203 * 157 + 1},
        {"smaller than the program's threshold", interlaced, {13, 10}, pngdecode::kFirstPassesFromPixels},
        {"no grid twice the size asked for", interlaced, {52, 40}, 0},
        {"no size asked for", interlaced, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const quint64 before = pngdecode::firstPassesCount();
        EXPECT_EQ(firstPasses(c.bytes, c.towards, c.fromPixels).outcome, jpegdecode::Outcome::Unsupported);
        EXPECT_EQ(pngdecode::firstPassesCount(), before);
    }
    // Pixel data that ends inside the first pass is damaged, as a full decode finds it.
    EXPECT_EQ(firstPasses(interlaced.left(interlaced.indexOf("IDAT") + 60), {13, 10}).outcome,
              jpegdecode::Outcome::Damaged);
}

TEST(PngPasses, ALargeInterlacedPicturesThumbnailComesFromItsFirstPasses) {
    imgsvc::startup();
    QTemporaryDir dir;
    // 4096 x 4096 grey, just over the threshold: a smooth ramp, which point samples reduce as well as areas.
    const int n = 4096;
    QImage ramp(n, n, QImage::Format_Grayscale8);
    for (int y = 0; y < n; ++y) {
        uchar* line = ramp.scanLine(y);
        for (int x = 0; x < n; ++x)
            line[x] = uchar((x + y) * 255 / (2 * n));
    }
    QByteArray bytes;
    {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        ASSERT_FALSE(setjmp(png_jmpbuf(png)));
        png_set_write_fn(
            png, &bytes,
            [](png_structp p, png_bytep data, png_size_t size) {
                static_cast<QByteArray*>(png_get_io_ptr(p))
                    ->append(reinterpret_cast<const char*>(data), qsizetype(size));
            },
            nullptr);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, n, n, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_bytep> rows(n);
        for (int y = 0; y < n; ++y)
            rows[size_t(y)] = ramp.scanLine(y);
        png_write_image(png, rows.data());
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
    }
    const QString path = dir.filePath(QStringLiteral("ramp.png"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    ASSERT_GE(qint64(n) * n, pngdecode::kFirstPassesFromPixels);

    const quint64 before = pngdecode::firstPassesCount();
    const ThumbnailResult r = decodeThumbnail(path, 200, 150, 0xff808080);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(pngdecode::firstPassesCount(), before + 1);
    EXPECT_EQ(r.thumb.size(), QSize(150, 150));
    EXPECT_EQ(QSize(r.fullWidth, r.fullHeight), QSize(n, n));
    const QImage expected = ramp.convertToFormat(QImage::Format_RGB32)
                                .scaled(150, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int worst = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 150; ++x)
            worst = std::max(worst, std::abs(qGray(r.thumb.pixel(x, y)) - qGray(expected.pixel(x, y))));
    EXPECT_LE(worst, 2);
}
