/*
 * Checks PNG decoding against Qt's reader and against exact area averages. Many of the files are
 * built in memory by pngBytes(), which has libpng encode the values sample() computes, so a test
 * can work out from the same function what a pixel should be. They are saved to a temporary
 * directory and read back through openPicture(), readPicture() or decodeThumbnail(). Counters in
 * pngdecode tell which way a file was decoded; a check reads them first and then looks at the
 * increase. Later tests splice compressed text and profile chunks into finished files and watch
 * the memory used and the bytes a WithoutText device hands on.
 */
#include "imaging/PngDecode.h"

#include "imaging/ImageServices.h"
#include "thumbs/ThumbnailDecoder.h"
#include "viewer/PictureDecode.h"

#include "support/PictureFixtures.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

namespace {

// Describes one PNG to build. The tests fill it by position, so the order of the fields matters,
// and what they leave out keeps its default: {"RGB"} alone is a 61 by 37 picture of 8-bit RGB, not
// interlaced.
struct Kind {
    const char* name;
    int w = 61, h = 37;
    int colour = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    bool gamma = false;       // a gAMA chunk of 1/1.8
    bool transparent = false; // a tRNS colour
};

// Sample c of pixel (x, y) as the file stores it (0 .. 2^depth - 1; a palette index for a palette).
int sample(const Kind& k, int x, int y, int c) {
    if (k.colour == PNG_COLOR_TYPE_PALETTE) return (x + y) % std::min(16, 1 << k.depth);
    // For x = 10, y = 1, c = 1 and a width of 61 this is 41 + 97 + 61 = 199. Depth 4 keeps the top
    // bits, 199 >> 4 = 12, and depth 1 gives 1.
    const int v = (x * 255 / k.w + y * 97 + c * 61) % 256;
    // The low byte always differs from the high one, so swapped bytes show: 199 (0xC7) becomes
    // 0xC79D.
    if (k.depth == 16) return (v << 8) | (v ^ 0x5a);
    return v >> (8 - k.depth);
}

// Written by libpng itself, so each kind is exactly what an encoder makes of it. Every channel and alpha
// vary across the picture, so a swapped channel or a line out of place shows.
QByteArray pngBytes(const Kind& k) {
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where setjmp() then returns non-zero. The
    // bytes written so far are dropped and the caller gets an empty array.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // libpng hands over its output piece by piece; the callback finds `out` through the io pointer
    // and appends to it, so no file is needed.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<QByteArray*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<const char*>(data), qsizetype(n));
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(k.w), png_uint_32(k.h), k.depth, k.colour,
                 k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // At most 16 entries, the same bound sample() uses, so every index it gives has a colour. Two
    // bits allow 4 entries. Entry 3 is (48, 207, 21), and the largest, 15, still fits a byte in
    // each channel.
    const int colours = std::min(16, 1 << k.depth);
    std::vector<png_color> palette(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i)
        palette[size_t(i)] = png_color{png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 7)};
    if (k.colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), colours);
    if (k.gamma) png_set_gAMA(png, info, 1 / 1.8);
    // The first pixel's colour is the transparent one.
    png_color_16 key{};
    // Grey pictures use `gray` and RGB ones the other three, so both are filled. At 8 bits the RGB
    // key is (0, 61, 122); at 16 bits it is (0x005A, 0x3D67, 0x7A20).
    key.red = key.gray = png_uint_16(sample(k, 0, 0, 0));
    key.green = png_uint_16(sample(k, 0, 0, 1));
    key.blue = png_uint_16(sample(k, 0, 0, 2));
    if (k.transparent) png_set_tRNS(png, info, nullptr, 0, &key);
    // Writes the chunks that come before the pixel data, so the palette, gamma and transparent
    // colour must have been set by now.
    png_write_info(png, info);
    const int channels = k.colour == PNG_COLOR_TYPE_RGB          ? 3
                         : k.colour == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : k.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                 : 1;
    // Depths under 8 divide to 0 but still take a whole byte for each sample in this buffer.
    const int bytes = k.depth / 8 > 0 ? k.depth / 8 : 1;
    std::vector<png_byte> image(size_t(k.w) * size_t(k.h) * size_t(channels * bytes));
    // png_write_image() takes a pointer to every row at once because it goes over the whole
    // picture again for each pass of an interlaced file.
    std::vector<png_bytep> rows(size_t(k.h));
    for (int y = 0; y < k.h; ++y) {
        png_bytep row = image.data() + size_t(y) * size_t(k.w) * size_t(channels * bytes);
        rows[size_t(y)] = row;
        for (int x = 0; x < k.w; ++x)
            for (int c = 0; c < channels; ++c) {
                const int v = sample(k, x, y, c);
                // PNG stores 16-bit samples high byte first: for 0xC79D, b = 0 writes 0xC7 and b =
                // 1 writes 0x9D.
                for (int b = 0; b < bytes; ++b)
                    row[(x * channels + c) * bytes + b] = png_byte(bytes == 2 ? v >> (8 - 8 * b) : v);
            }
    }
    // Depths under 8 are packed by libpng from a byte a sample.
    if (k.depth < 8) png_set_packing(png);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Qt's reader on the same file, as the program uses every decode: 32-bit, no colour space.
QImage qtDecode(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    QImage img = reader.read();
    if (img.isNull()) return img;
    // Takes off the tag only and leaves the pixel values as they are, so a file with a gamma is
    // compared by the values the reader gave.
    img.setColorSpace(QColorSpace());
    return img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                     : QImage::Format_RGB32);
}

// Declared ahead because the first test uses it, while its definition stands in a later block of
// the same unnamed namespace.
int largestChannelDifference(const QImage& a, const QImage& b);

class PngDecode : public ::testing::Test {
protected:
    // Runs once for the whole suite, not before each test.
    static void SetUpTestSuite() { imgsvc::startup(); }
    // The file is closed when `f` goes out of scope, so the bytes are on disk before the caller
    // opens the path. Saving under a name already used replaces that file.
    QString save(const QString& name, const QByteArray& bytes) {
        QFile f(dir_.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    QTemporaryDir dir_;
};

} // namespace

TEST_F(PngDecode, TakesEveryKindAndGivesWhatQtsReaderGives) {
    // The small and odd sizes reach the edges of the format. A picture one column wide has no
    // pixels at all in three of the seven interlace passes, those that start at columns 4, 2 and
    // 1, and 61 pixels of 1 bit end in the middle of a byte.
    const struct {
        Kind kind;
        int tolerance; // 16 bits are rounded to 8 by each decoder its own way
    } cases[] = {
        {{"RGB"}, 0},
        {{"RGBA", 61, 37, PNG_COLOR_TYPE_RGB_ALPHA}, 0},
        {{"RGB interlaced", 61, 37, PNG_COLOR_TYPE_RGB, 8, true}, 0},
        {{"RGBA interlaced", 61, 37, PNG_COLOR_TYPE_RGB_ALPHA, 8, true}, 0},
        {{"RGB with a gamma", 61, 37, PNG_COLOR_TYPE_RGB, 8, false, true}, 0},
        {{"one pixel", 1, 1}, 0},
        {{"one column, interlaced", 1, 19, PNG_COLOR_TYPE_RGB_ALPHA, 8, true}, 0},
        {{"wide", 1001, 3}, 0},
        {{"palette", 61, 37, PNG_COLOR_TYPE_PALETTE}, 0},
        {{"palette of 2 bits, interlaced", 61, 37, PNG_COLOR_TYPE_PALETTE, 2, true}, 0},
        {{"grey", 61, 37, PNG_COLOR_TYPE_GRAY}, 0},
        {{"grey of 1 bit", 61, 37, PNG_COLOR_TYPE_GRAY, 1}, 0},
        {{"grey of 4 bits", 61, 37, PNG_COLOR_TYPE_GRAY, 4}, 0},
        {{"grey and alpha", 61, 37, PNG_COLOR_TYPE_GRAY_ALPHA}, 0},
        {{"grey with a transparent colour", 61, 37, PNG_COLOR_TYPE_GRAY, 8, false, false, true}, 0},
        {{"16-bit RGB", 61, 37, PNG_COLOR_TYPE_RGB, 16}, 1},
        {{"16-bit RGBA", 61, 37, PNG_COLOR_TYPE_RGB_ALPHA, 16}, 1},
        {{"16-bit grey", 61, 37, PNG_COLOR_TYPE_GRAY, 16}, 1},
        {{"RGB with a transparent colour", 61, 37, PNG_COLOR_TYPE_RGB, 8, false, false, true}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.name);
        const QString path = save(QStringLiteral("%1.png").arg(QLatin1String(c.kind.name)), pngBytes(c.kind));
        const quint64 before = pngdecode::decodedCount();
        const imgsvc::Picture pic = imgsvc::openPicture(path);
        ASSERT_EQ(pic.status, imgsvc::Ok);
        // A right picture alone would not tell who decoded it; the count going up by exactly one
        // shows that pngdecode did.
        EXPECT_EQ(pngdecode::decodedCount(), before + 1);
        const QImage expected = qtDecode(path);
        EXPECT_EQ(pic.image.format(), expected.format());
        // Has to stop the test on a mismatch, since the comparison below walks the first picture
        // and reads the second at the same places.
        ASSERT_EQ(pic.image.size(), expected.size());
        EXPECT_LE(largestChannelDifference(pic.image, expected), c.tolerance);
    }
}

// Qt's reader leaves part of such a picture unwritten (stripes, and memory's leftovers at the right).
TEST_F(PngDecode, SixteenBitPicturesWithATransparentColourAreWholeWithTheirKeyTransparent) {
    for (const Kind& k :
         {Kind{"16-bit RGB with a transparent colour", 61, 37, PNG_COLOR_TYPE_RGB, 16, false, false, true},
          Kind{"16-bit grey with a transparent colour", 40, 23, PNG_COLOR_TYPE_GRAY, 16, false, false, true},
          Kind{"16-bit RGB, transparent colour, interlaced", 33, 20, PNG_COLOR_TYPE_RGB, 16, true, false,
               true}}) {
        SCOPED_TRACE(k.name);
        const QString path = save(QStringLiteral("%1.png").arg(QLatin1String(k.name)), pngBytes(k));
        const imgsvc::Picture pic = imgsvc::openPicture(path);
        ASSERT_EQ(pic.status, imgsvc::Ok);
        ASSERT_EQ(pic.image.size(), QSize(k.w, k.h));
        const bool grey = k.colour == PNG_COLOR_TYPE_GRAY;
        int transparent = 0;
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.w; ++x) {
                int v[3];
                bool isKey = true;
                for (int c = 0; c < 3; ++c) {
                    const int s16 = sample(k, x, y, grey ? 0 : c);
                    // Scales 0..65535 to 0..255, rounded to the nearest: 0xC79D is 51101, and
                    // (51101 * 255 + 32767) / 65535 = 199. The checks below allow one level either
                    // way for a decoder that rounds differently.
                    v[c] = (s16 * 255 + 32767) / 65535;
                    // Compared in all 16 bits: a colour that matches the key only after reduction
                    // to 8 bits must stay opaque.
                    isKey = isKey && s16 == sample(k, 0, 0, grey ? 0 : c);
                }
                const QRgb p = pic.image.pixel(x, y);
                if (isKey) {
                    ++transparent;
                    EXPECT_EQ(qAlpha(p), 0) << x << "," << y;
                    continue;
                }
                // Checked before the colours: at full alpha the premultiplied values are the plain
                // ones, so they can be held against `v` directly.
                ASSERT_EQ(qAlpha(p), 255) << x << "," << y;
                ASSERT_LE(std::abs(qRed(p) - v[0]), 1) << x << "," << y;
                ASSERT_LE(std::abs(qGreen(p) - v[1]), 1) << x << "," << y;
                ASSERT_LE(std::abs(qBlue(p) - v[2]), 1) << x << "," << y;
            }
        // Pixel (0, 0) supplies the key, so at least that one must be transparent. Without this
        // the loop could pass having met no key at all.
        EXPECT_GE(transparent, 1);
    }
}

TEST_F(PngDecode, RefusesDamagedPixelDataAtOnceAsQtsReaderDoes) {
    // Cut in its pixel data, or with its data damaged: libpng stops, and the file is refused at once, as
    // Qt's reader refuses it.
    const QByteArray good = pngBytes({"RGB", 200, 150});
    QByteArray damaged = good;
    const qsizetype idat = damaged.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    // Overwrites 20 bytes some way into the compressed data, leaving the header chunks and the
    // start of the zlib stream intact. The file thus opens as a PNG and fails only while its
    // pixels are read.
    for (qsizetype i = idat + 40; i < idat + 60; ++i)
        damaged[i] = char(0x5a);
    for (const auto& [name, bytes] :
         {std::pair{"cut", good.left(good.size() / 2)}, std::pair{"damaged", damaged}}) {
        SCOPED_TRACE(name);
        const QString path = save(QStringLiteral("%1.png").arg(QLatin1String(name)), bytes);
        const quint64 before = pngdecode::decodedCount();
        const imgsvc::Picture pic = imgsvc::openPicture(path);
        // Only decodes that succeed are counted, so a refused file must leave the count where it
        // was.
        EXPECT_EQ(pngdecode::decodedCount(), before);
        EXPECT_EQ(pic.status, imgsvc::GenericError);
        EXPECT_TRUE(pic.image.isNull());
        EXPECT_TRUE(qtDecode(path).isNull());
    }
}

TEST_F(PngDecode, ThumbnailsAndScaledReadsGoThroughItToo) {
    const QString path = save(QStringLiteral("big.png"), pngBytes({"RGB", 800, 600}));
    const quint64 before = pngdecode::decodedCount();
    const ThumbnailResult thumb = decodeThumbnail(path, 200, 150, 0xff000000);
    ASSERT_TRUE(thumb.ok);
    EXPECT_EQ(thumb.thumb.size(), QSize(200, 150));
    EXPECT_EQ(pngdecode::decodedCount(), before + 1);

    QFile file(path);
    QImageReader reader;
    ASSERT_EQ(imgsvc::prepareReader(file, reader), imgsvc::Ok);
    reader.setScaledSize(QSize(100, 75));
    QImage scaled;
    ASSERT_EQ(imgsvc::readPicture(reader, &scaled), imgsvc::Ok);
    EXPECT_EQ(scaled.size(), QSize(100, 75));
    // A scaled read without the thumbnail detail must equal Qt's smooth scaling of the whole
    // picture exactly, not just to within a level.
    EXPECT_TRUE(scaled == qtDecode(path).scaled(100, 75, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

namespace {

// A photograph-like picture: smooth gradients with alpha that varies across it too.
QImage smoothPicture(int w, int h, bool alpha) {
    QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // Blue gets 64 more in every other tile of 97 by 89 pixels, which puts hard edges into the
        // gradients and still stays below 191. Alpha runs from 40 at the top left to at most 254,
        // so no pixel is fully transparent.
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(x * 255 / w, y * 255 / h, (x + y) * 127 / (w + h) + 64 * ((x / 97 + y / 89) % 2),
                            alpha ? 40 + (x * 7 + y * 3) * 215 / (7 * w + 3 * h) : 255);
    }
    return img;
}

// The exact area average of the picture at `size`, premultiplied, as a reference neither scaler reaches.
QImage areaAverage(const QImage& picture, QSize size) {
    // Averaging premultiplied values lets each pixel's colour count by its alpha; otherwise nearly
    // transparent pixels would tint the result.
    const QImage src = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double sx = double(src.width()) / size.width(), sy = double(src.height()) / size.height();
    // Weights of the source pixels along one axis for output pixel o.
    auto weights = [](int o, double scale, int limit) {
        std::vector<std::pair<int, double>> w;
        const double from = o * scale, to = (o + 1) * scale;
        for (int i = int(from); i < limit && i < to; ++i)
            w.push_back({i, std::min<double>(i + 1, to) - std::max<double>(i, from)});
        return w;
    };
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    for (int oy = 0; oy < size.height(); ++oy) {
        const auto wy = weights(oy, sy, src.height());
        for (int ox = 0; ox < size.width(); ++ox) {
            const auto wx = weights(ox, sx, src.width());
            double c[4] = {}, total = 0;
            for (const auto& [y, fy] : wy) {
                const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
                for (const auto& [x, fx] : wx) {
                    const QRgb p = line[x];
                    const double f = fx * fy;
                    c[0] += qRed(p) * f, c[1] += qGreen(p) * f, c[2] += qBlue(p) * f, c[3] += qAlpha(p) * f;
                    total += f;
                }
            }
            out.setPixel(ox, oy,
                         qRgba(int(c[0] / total + 0.5), int(c[1] / total + 0.5), int(c[2] / total + 0.5),
                               int(c[3] / total + 0.5)));
        }
    }
    // `out` always has an alpha channel here, so it is the source that decides. An opaque source
    // gives RGB32, the format the decoders use for such pictures.
    return out.hasAlphaChannel() && picture.hasAlphaChannel() ? out
                                                              : out.convertToFormat(QImage::Format_RGB32);
}

// Includes alpha, and reads `b` at the coordinates of `a`, so both must have the same size. An
// empty `a` gives 0.
int largestChannelDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

} // namespace

TEST_F(PngDecode, ThumbnailsOfLargePicturesAreAveragedDownLineByLine) {
    // `reduced` says whether the decoder should average while reading. 1203 to 200 is a factor of
    // about 6, but 390 to 200 is only 1.95, so that picture is decoded whole and scaled
    // afterwards. 997 to 97 does not divide evenly, so output pixels share source pixels at their
    // edges.
    const struct {
        const char* name;
        int w, h;
        bool alpha;
        QSize box;
        bool reduced;
    } cases[] = {
        {"RGB", 1203, 901, false, {200, 150}, true},
        {"RGBA", 1203, 901, true, {200, 150}, true},
        {"edge blocks part filled", 997, 1501, true, {97, 150}, true},
        {"under twice the thumbnail", 390, 290, false, {200, 150}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir_.filePath(QStringLiteral("%1.png").arg(QLatin1String(c.name)));
        ASSERT_TRUE(smoothPicture(c.w, c.h, c.alpha).save(path, "PNG"));
        const quint64 decoded = pngdecode::decodedCount(), reduced = pngdecode::reducedCount();

        QFile file(path);
        QImageReader reader;
        ASSERT_EQ(imgsvc::prepareReader(file, reader), imgsvc::Ok);
        reader.setScaledSize(c.box);
        QImage thumb;
        ASSERT_EQ(imgsvc::readPicture(reader, &thumb, imgsvc::Detail::Thumbnail), imgsvc::Ok);
        EXPECT_EQ(pngdecode::decodedCount(), decoded + 1);
        // Reduced decodes are counted in both counters, so the first rises in every case and this
        // one only where averaging was expected.
        EXPECT_EQ(pngdecode::reducedCount(), reduced + (c.reduced ? 1 : 0));
        ASSERT_EQ(thumb.size(), c.box);
        EXPECT_EQ(thumb.format(), c.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        // The exact area average, which smooth scaling of the whole picture also gives (to one level).
        EXPECT_LE(largestChannelDifference(thumb, areaAverage(qtDecode(path), c.box)), 1);
    }
}

// Fine detail in two colours or a few: a thumbnail is its average, not every eighth pixel's colour.
TEST_F(PngDecode, ThumbnailsOfOneBitAndPalettePicturesAreFiltered) {
    for (const Kind& k : {Kind{"1-bit", 600, 450, PNG_COLOR_TYPE_GRAY, 1},
                          Kind{"palette", 600, 450, PNG_COLOR_TYPE_PALETTE, 4},
                          Kind{"palette, under twice the thumbnail", 390, 290, PNG_COLOR_TYPE_PALETTE, 8}}) {
        SCOPED_TRACE(k.name);
        const QString path = save(QStringLiteral("%1.png").arg(QLatin1String(k.name)), pngBytes(k));
        const ThumbnailResult thumb = decodeThumbnail(path, 200, 150, 0xff000000);
        ASSERT_TRUE(thumb.ok);
        ASSERT_FALSE(thumb.thumb.isNull());
        // Made at the size the thumbnail came out at, because 390 by 290 is not quite 4:3 and need
        // not fill the 200 by 150 box.
        const QImage reference = areaAverage(qtDecode(path), thumb.thumb.size());
        EXPECT_LT(fixtures::difference(thumb.thumb.convertToFormat(QImage::Format_RGB32), reference).mean,
                  2.0);
    }
}

TEST_F(PngDecode, ReducedThumbnailsRefuseDamagedDataAndLeaveInterlacedPicturesWhole) {
    const QByteArray good = pngBytes({"RGB", 800, 600});
    const quint64 reduced = pngdecode::reducedCount();
    EXPECT_FALSE(decodeThumbnail(save("cut.png", good.left(good.size() / 2)), 200, 150, 0xff000000).ok);

    // An interlaced file spreads its rows over several passes, so no row is complete until late
    // and lines cannot be averaged as they arrive. The thumbnail must still come out, only without
    // the reduced count rising.
    const QString interlaced =
        save("interlaced.png", pngBytes({"RGBA", 800, 600, PNG_COLOR_TYPE_RGB_ALPHA, 8, true}));
    const ThumbnailResult thumb = decodeThumbnail(interlaced, 200, 150, 0xff000000);
    ASSERT_TRUE(thumb.ok);
    EXPECT_EQ(thumb.thumb.size(), QSize(200, 150));
    EXPECT_EQ(pngdecode::reducedCount(), reduced);

    const ThumbnailResult whole = decodeThumbnail(save("good.png", good), 200, 150, 0xff000000);
    ASSERT_TRUE(whole.ok);
    // The same bytes uncut do raise the count, which shows that the damage and the interlacing
    // kept it still above, not the size of the picture.
    EXPECT_EQ(pngdecode::reducedCount(), reduced + 1);
}

namespace {

// A chunk of text or a colour profile whose zlib stream inflates to `inflated` bytes (under libpng's limit
// for one chunk, so a decoder that reads it keeps it whole).
QByteArray compressedChunk(const char* type, int inflated) {
    // qCompress() puts four bytes of length in front of the zlib stream, which a PNG chunk does
    // not have.
    const QByteArray stream = qCompress(QByteArray(inflated, 'v'), 9).mid(4); // zlib's stream alone
    QByteArray data;
    // The 12 bytes are the keyword with its null, the compression flag and method, and two empty
    // strings; the length is given because the literal holds nulls. The other kinds need only the
    // null after the name and a method byte of 0.
    if (std::strcmp(type, "iTXt") == 0)
        data = QByteArray("Comment\0\1\0\0\0", 12) + stream; // compressed, no language, no translation
    else
        data = QByteArray(type == QByteArray("iCCP") ? "ICC" : "Comment") + QByteArray(2, '\0') + stream;
    QByteArray chunk;
    fixtures::pngChunk(chunk, type, data);
    return chunk;
}

// The PNG with `before` behind its header chunk (and palette) and `after` behind its pixel data.
QByteArray withChunks(const QByteArray& png, const QByteArray& before, const QByteArray& after) {
    // A chunk's type follows its four-byte length, so stepping back 4 from the name gives the
    // chunk's start. Taking the first IDAT and the last IEND keeps all pixel data together between
    // the two insertions. Both names must be present in `png`.
    const qsizetype data = png.indexOf("IDAT") - 4, end = png.lastIndexOf("IEND") - 4;
    return png.left(data) + before + png.mid(data, end - data) + after + png.mid(end);
}

// Writing 5 to clear_refs makes the resident peak what is resident now.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("5");
}
// Picks one number out of the process status: from a line such as "VmRSS: 1234 kB" the field
// "VmRSS:" gives 1234. The result is -1 if the file cannot be opened or has no such line.
qint64 statusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

TEST_F(PngDecode, TextAndColourProfilesAreSteppedOverNotInflated) {
    // Eight chunks that inflate to 7.5 MB each before the pixel data, two after it: a decoder that reads them
    // holds 60 MB of text for a tiny picture (and takes seconds with a thousand of them). Each kind of PNG,
    // whichever decoder takes it, opens (also as the viewer opens it) and makes a thumbnail holding none of
    // it, and shows what the file without those chunks shows.
    QByteArray before, after;
    for (const char* type : {"zTXt", "iTXt", "zTXt", "iCCP", "zTXt", "iTXt", "zTXt", "zTXt"})
        before += compressedChunk(type, 7500000);
    after = compressedChunk("zTXt", 7500000) + compressedChunk("iTXt", 7500000);
    const Kind kinds[] = {
        {"RGB", 64, 48},
        {"RGBA interlaced", 64, 48, PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
        {"palette", 64, 48, PNG_COLOR_TYPE_PALETTE},
        {"16-bit grey", 64, 48, PNG_COLOR_TYPE_GRAY, 16},
        {"RGB with a transparent colour", 64, 48, PNG_COLOR_TYPE_RGB, 8, false, false, true},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const QByteArray plain = pngBytes(k);
        const QString path =
            save(QStringLiteral("text %1.png").arg(QLatin1String(k.name)), withChunks(plain, before, after));
        // Decoded before the peak is reset, so the memory this takes is not charged to the file
        // with the chunks.
        const imgsvc::Picture expected = imgsvc::openPicture(save(QStringLiteral("plain.png"), plain));
        ASSERT_EQ(expected.status, imgsvc::Ok);
        resetPeak();
        const qint64 resident = statusKb("VmRSS:");
        const imgsvc::Picture pic = imgsvc::openPicture(path);
        const ThumbnailResult thumb = decodeThumbnail(path, 32, 24, 0xff000000);
        const viewdecode::Decoded viewed = viewdecode::decode(path, QSize(64, 48));
        // Read right after the three decodes, so it covers the highest point of all of them. The
        // 16 MB allowed leave room for ordinary work, while the 60 MB of inflated chunks before
        // the pixel data would go far over.
        EXPECT_LT(statusKb("VmHWM:") - resident, 16 * 1024);
        EXPECT_TRUE(viewed.image == expected.image);
        ASSERT_EQ(pic.status, imgsvc::Ok);
        EXPECT_TRUE(pic.image == expected.image);
        EXPECT_TRUE(pic.image.textKeys().isEmpty());
        EXPECT_TRUE(thumb.ok);
    }
}

TEST_F(PngDecode, WithoutTextHandsOnEveryOtherByte) {
    const QByteArray plain = pngBytes({"palette", 64, 48, PNG_COLOR_TYPE_PALETTE});
    QByteArray stored, unknown;
    fixtures::pngChunk(stored, "tEXt", "Comment" + QByteArray(1, '\0') + "made by hand");
    fixtures::pngChunk(unknown, "vdRn", "kept");
    // Seven bytes is less than the eight of a chunk's length and type, so reads end in the middle
    // of chunk headers and the device has to keep its place between calls.
    const auto through = [](const QByteArray& bytes) {
        QBuffer file;
        file.setData(bytes);
        file.open(QIODevice::ReadOnly);
        pngdecode::WithoutText device(file);
        device.open(QIODevice::ReadOnly);
        QByteArray out;
        for (QByteArray part; !(part = device.read(7)).isEmpty();)
            out += part; // in small reads too
        return out;
    };
    // The signature takes 8 bytes and the header chunk 25: length 4, type 4, data 13 and CRC 4.
    const qsizetype ihdrEnd = 8 + 25;
    QByteArray textFirst = plain;
    textFirst.insert(8, stored); // before the header: not a PNG, for the decoder to refuse
    // Loses the CRC and the last byte of data. The broken text chunk is expected to vanish whole,
    // leaving just what stood before it.
    QByteArray cutInText = plain.left(plain.indexOf("IDAT") - 4) + compressedChunk("zTXt", 1000).chopped(5);
    // Each case pairs the bytes put in with those expected out. Text and profile chunks go, while
    // the unknown vdRn chunk stays. A file cut three bytes short in the final CRC comes out
    // complete. A length of 0xFFFFFFFF, above the largest a PNG chunk may have, ends the
    // filtering: all that follows passes unchanged, even though the type reads tEXt.
    const std::pair<const char*, std::pair<QByteArray, QByteArray>> cases[] = {
        {"no text", {plain, plain}},
        {"text everywhere",
         {withChunks(plain, stored + unknown + compressedChunk("iCCP", 1000), stored + stored),
          withChunks(plain, unknown, {})}},
        {"text before the header", {textFirst, textFirst}},
        {"cut inside a text chunk", {cutInText, plain.left(plain.indexOf("IDAT") - 4)}},
        {"cut inside the end chunk's CRC", {plain.chopped(3), plain}},
        {"a length no PNG has",
         {plain.left(ihdrEnd) + QByteArray("\xFF\xFF\xFF\xFFtEXt", 8) + plain.mid(ihdrEnd),
          plain.left(ihdrEnd) + QByteArray("\xFF\xFF\xFF\xFFtEXt", 8) + plain.mid(ihdrEnd)}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(through(c.first), c.second);
    }
}

TEST_F(PngDecode, QtsReaderStillOpensAFileWithoutItsLastCrc) {
    // Qt's reader takes a file cut in the end chunk's CRC (some writers leave it out); through WithoutText
    // too.
    const QString path = save(QStringLiteral("no end crc.png"),
                              pngBytes({"palette", 64, 48, PNG_COLOR_TYPE_PALETTE}).chopped(4));
    const QImage expected = qtDecode(path);
    // Makes sure Qt's reader does take the file, so that the comparison below is not between two
    // null images.
    ASSERT_FALSE(expected.isNull());
    const imgsvc::Picture pic = imgsvc::openPicture(path);
    ASSERT_EQ(pic.status, imgsvc::Ok);
    EXPECT_TRUE(pic.image == expected);
}
