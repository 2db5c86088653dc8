/*
 * Checks what a picture's header yields and what decoding it is then estimated to cost. Most tests
 * pass bytes through inspectBytes to get a Header, then either check its fields or hand it to cost
 * or fullDecodeWork and compare the result with a bound. The bytes are encoded on the spot, built
 * by fixtures that claim a size, or read from the hostile folder; the overflow checks fill in a
 * Header by hand, since they need sizes no fixture claims. The tests share no state and can run in
 * any order.
 */
#include "imaging/DecodeBudget.h"

#include "support/PictureFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

using decodebudget::Header;

namespace {

// QBuffer wants a pointer to a non-const array, hence the copy, which must outlive the buffer.
Header inspectBytes(const QByteArray& bytes, const QByteArray& format) {
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    return decodebudget::inspect(buf, format);
}

// Uses EXPECT because ASSERT cannot return from a function that has a result; after a failed open
// the test goes on with empty bytes.
QByteArray hostile(const char* name) {
    QFile f(QStringLiteral(VELDRIN_TEST_DATA "/hostile/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

QByteArray jpeg(int w, int h, bool progressive, bool grey = false) {
    QImage img(w, h, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    img.fill(grey ? Qt::gray : Qt::darkCyan);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(img);
    return bytes;
}

} // namespace

TEST(DecodeBudget, HeadersGiveSizeAndLayout) {
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* format;
        qint64 w, h;
        bool fullBuffer;
    };
    // The sides differ in each case, so a swapped width and height would show. Only the
    // progressive JPEG is expected to need a full buffer.
    const Case cases[] = {
        {"baseline", jpeg(320, 200, false), "jpeg", 320, 200, false},
        {"progressive", jpeg(320, 200, true), "jpeg", 320, 200, true},
        {"png", fixtures::encoded(QImage(33, 17, QImage::Format_ARGB32), "png"), "png", 33, 17, false},
        {"bmp", fixtures::encoded(QImage(31, 7, QImage::Format_RGB32), "bmp"), "bmp", 31, 7, false},
    };
    for (const Case& c : cases) {
        const Header h = inspectBytes(c.bytes, c.format);
        EXPECT_TRUE(h.known) << c.what;
        EXPECT_FALSE(h.damaged) << c.what;
        EXPECT_EQ(h.width, c.w) << c.what;
        EXPECT_EQ(h.height, c.h) << c.what;
        EXPECT_EQ(h.fullBuffer, c.fullBuffer) << c.what;
    }
    // For a GIF, known stays false even though the bytes state a size.
    EXPECT_FALSE(inspectBytes(fixtures::gifClaiming(10, 10), "gif").known);
}

TEST(DecodeBudget, ProgressiveJpegPaysForEveryCoefficientWhateverTheOutput) {
    // At one eighth the picture is 500 x 375, or 750,000 bytes at four bytes a pixel, well under
    // the 2 MiB allowed to the baseline thumbnail. The progressive one must exceed 24,000,000
    // bytes for the same thumbnail.
    const Header base = inspectBytes(jpeg(4000, 3000, false), "jpeg");
    const Header prog = inspectBytes(jpeg(4000, 3000, true), "jpeg");
    // Reduced to a thumbnail a baseline decode needs little; a progressive one still holds the whole picture.
    const qint64 baseThumb = decodebudget::cost(base, "jpeg", QSize(200, 150));
    const qint64 progThumb = decodebudget::cost(prog, "jpeg", QSize(200, 150));
    EXPECT_LT(baseThumb, 2 * 1024 * 1024);
    EXPECT_GT(progThumb, 4000LL * 3000 * 2); // at least two bytes per pixel of coefficients (4:2:0)
    EXPECT_GE(decodebudget::cost(base, "jpeg"), 4000LL * 3000 * 4);
}

TEST(DecodeBudget, FullSizeDecodesAreBoundedByTheirPixelsBytes) {
    struct Case {
        const char* what;
        quint32 w, h;
        int depth, colour;
        int fileBytes;
        bool allowed;
    };
    // Width x height x file bytes puts the limit between 301,984,000 (8000 x 9437 x 4, allowed)
    // and 303,000,000 (10000 x 10100 x 3, refused). The same pixel count can therefore pass or
    // fail by its depth. A 1-bit index still counts as one whole byte.
    const Case cases[] = {
        {"100 MP 8-bit RGB", 10000, 10000, 8, 2, 3, true},
        {"101 MP 8-bit RGB", 10000, 10100, 8, 2, 3, false},
        {"80 MP 8-bit RGBA", 8000, 9437, 8, 6, 4, true},
        {"268 MP grey", 16384, 16384, 8, 0, 1, true},
        {"palette of 1-bit indices", 16384, 16384, 1, 3, 1, true},
        {"33.5 MP 16-bit RGBA", 5792, 5792, 16, 6, 8, true},
        {"38.4 MP 16-bit RGBA", 6200, 6200, 16, 6, 8, false},
        {"16-bit grey with alpha", 9000, 9000, 16, 4, 4, false},
    };
    for (const Case& c : cases) {
        const Header h = inspectBytes(fixtures::pngClaiming(c.w, c.h, c.depth, c.colour), "png");
        ASSERT_FALSE(h.damaged) << c.what;
        EXPECT_EQ(h.fileBytesPerPixel, c.fileBytes) << c.what;
        EXPECT_EQ(decodebudget::fullDecodeWork(h) <= decodebudget::kMaxFullDecodeBytes, c.allowed) << c.what;
    }
    Header huge;
    // The product of the sides is 2^80, whose low 64 bits are all zero: a wrapped result would be
    // 0 and pass as the cheapest picture of all.
    huge.width = huge.height = qint64(1) << 40;
    EXPECT_GT(decodebudget::fullDecodeWork(huge), decodebudget::kMaxFullDecodeBytes); // saturates
}

TEST(DecodeBudget, ScaleDenominatorFollowsTheReduction) {
    // The denominator is the largest of 1, 2, 4 and 8 that leaves both sides at least as large as
    // asked. 500 x 300 halves to 250 x 150, which still covers 200 x 150, while a quarter would be
    // 125 x 75. A reduction of 20 stops at 8, and an invalid QSize means no reduction.
    EXPECT_EQ(decodebudget::jpegScaleDenominator(4000, 3000, QSize(200, 150)), 8);
    EXPECT_EQ(decodebudget::jpegScaleDenominator(800, 600, QSize(200, 150)), 4);
    EXPECT_EQ(decodebudget::jpegScaleDenominator(500, 300, QSize(200, 150)), 2);
    EXPECT_EQ(decodebudget::jpegScaleDenominator(300, 200, QSize(200, 150)), 1);
    EXPECT_EQ(decodebudget::jpegScaleDenominator(300, 200, QSize()), 1);
}

TEST(DecodeBudget, HostileHeadersAreRecognised) {
    const Header prog = inspectBytes(hostile("progressive-48704x41008.jpg"), "jpeg");
    EXPECT_EQ(prog.width, 48704);
    EXPECT_EQ(prog.height, 41008);
    EXPECT_TRUE(prog.fullBuffer);
    // One byte a pixel is already about 2.0 GB here, and it is part of the fixed cost, which does
    // not depend on the output size.
    EXPECT_GT(prog.fixedBytes, 48704LL * 41008);
    // A text chunk longer than the file is damage, not a reason to allocate two gigabytes.
    EXPECT_TRUE(inspectBytes(hostile("text-chunk-2GB.png"), "png").damaged);
    // Rows that cannot be in a 264-byte file.
    EXPECT_TRUE(inspectBytes(hostile("rows-64x2555952.bmp"), "bmp").damaged);
}

TEST(DecodeBudget, TopDownBmpHasItsHeightPositive) {
    // A negative height in a BMP means the rows are stored from the top down, so it is valid,
    // unlike the negative width in the table of damaged headers.
    QByteArray bmp = fixtures::bmpClaiming(2, -2);
    const Header h = inspectBytes(bmp, "bmp");
    EXPECT_FALSE(h.damaged);
    EXPECT_EQ(h.height, 2);
}

TEST(DecodeBudget, DamagedHeadersTable) {
    const QByteArray good = jpeg(64, 64, false);
    QByteArray noScan = good.left(good.indexOf("\xFF\xDA"));
    QByteArray zeroHeight = good;
    // FF C0 starts a baseline frame header: two bytes of marker, two of length and one of
    // precision come first, so the height is at offsets 5 and 6. A progressive file has FF C2
    // instead, so this needs the baseline JPEG.
    const int sof = zeroHeight.indexOf("\xFF\xC0");
    zeroHeight[sof + 5] = 0;
    zeroHeight[sof + 6] = 0;
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* format;
    };
    const Case cases[] = {
        {"jpeg without a scan", noScan, "jpeg"},
        {"jpeg of height 0", zeroHeight, "jpeg"},
        {"jpeg cut in its header", good.left(30), "jpeg"},
        {"png of 0 x 0", fixtures::pngClaiming(0, 0), "png"},
        {"bmp of width -5", fixtures::bmpClaiming(-5, 5), "bmp"},
        {"bmp claiming more rows than the file has", fixtures::bmpClaiming(100000, 100000), "bmp"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(inspectBytes(c.bytes, c.format).damaged) << c.what;
}

TEST(DecodeBudget, CostSaturatesInsteadOfOverflowing) {
    Header h;
    h.width = h.height = qint64(1) << 40;
    // Just under 2^61, so adding the pixels' share must not push the total round to a negative
    // number.
    h.fixedBytes = std::numeric_limits<qint64>::max() / 4;
    EXPECT_GT(decodebudget::cost(h, "png"), qint64(1) << 60);
}

namespace {

// A real 64 x 48 PNG with one more chunk after its header.
QByteArray pngWith(const char* type, const QByteArray& data) {
    const QByteArray png = fixtures::encoded(QImage(64, 48, QImage::Format_RGB32), "png");
    QByteArray chunk;
    fixtures::pngChunk(chunk, type, data);
    // The first 33 bytes are the 8-byte signature and the IHDR chunk (4 length, 4 type, 13 data, 4
    // checksum). IHDR must stay first, so the new chunk goes right behind it.
    return png.left(33) + chunk + png.mid(33);
}

} // namespace

TEST(DecodeBudget, TextAndProfileChunksCostNothingOtherChunksTheirLength) {
    // The decoders step over text and colour profiles without inflating them, so what they would inflate to
    // does not count; what libpng keeps of other chunks is their own bytes.
    const QByteArray xmp = QByteArray("<x:xmpmeta>").repeated(130000); // 1.4 MB, as editors write it
    // qCompress puts a 4-byte length before the stream, which PNG chunks do not have. The 8 MiB of
    // one letter shrink to very little, so counting the inflated size would show clearly in the
    // difference.
    const QByteArray compressed = qCompress(QByteArray(8 << 20, 'z'), 9).mid(4); // zlib's stream alone
    struct Case {
        const char* what;
        QByteArray png;
        qint64 fixedBytes;
    };
    // The expected cost is the chunk's data without its length, type and checksum: for the
    // suggested palette 1 + 1 + 1 + 6000 = 6003. The lower-case first letter of vdRn marks it as
    // ancillary, so a decoder may ignore it.
    const Case cases[] = {
        {"stored iTXt", pngWith("iTXt", "XML:com.adobe.xmp" + QByteArray(4, '\0') + xmp), 0},
        {"tEXt", pngWith("tEXt", "Comment" + QByteArray(1, '\0') + xmp), 0},
        {"compressed iTXt", pngWith("iTXt", "XML:com.adobe.xmp" + QByteArray("\0\1\0\0\0", 5) + compressed),
         0},
        {"zTXt", pngWith("zTXt", "Comment" + QByteArray(2, '\0') + compressed), 0},
        {"iCCP", pngWith("iCCP", "ICC" + QByteArray(2, '\0') + compressed), 0},
        {"suggested palette", pngWith("sPLT", "p" + QByteArray(1, '\0') + char(8) + QByteArray(6000, '\1')),
         6003},
        {"unknown chunk", pngWith("vdRn", xmp), xmp.size()},
    };
    // The same picture as in pngWith, without the extra chunk; subtracting its cost leaves what
    // the chunk alone adds. Both must keep the same size and format.
    const qint64 plain =
        inspectBytes(fixtures::encoded(QImage(64, 48, QImage::Format_RGB32), "png"), "png").fixedBytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Header h = inspectBytes(c.png, "png");
        EXPECT_FALSE(h.damaged);
        EXPECT_EQ(h.fixedBytes - plain, c.fixedBytes);
    }
}

TEST(DecodeBudget, JpegSegmentsAreFoundAsLibjpegFindsThem) {
    // Stray bytes between segments (libjpeg warns and skips them) and a long run of fill bytes before a
    // marker, read in blocks.
    const QByteArray good = jpeg(64, 48, false);
    // Splicing in front of the frame header means the size is found only if the search gets past
    // the inserted bytes. In the first case the FF 00 is not a marker and must not be taken for
    // one; in the second, 3 MiB of FF may legally precede a marker.
    const qsizetype sof = good.indexOf("\xFF\xC0");
    const QByteArray cases[] = {
        good.left(sof) + QByteArray("\x12\x34\x00\xFF\x00", 5) + good.mid(sof),
        good.left(sof) + QByteArray(3 << 20, '\xFF') + good.mid(sof),
    };
    for (const QByteArray& bytes : cases) {
        const Header h = inspectBytes(bytes, "jpeg");
        EXPECT_FALSE(h.damaged);
        EXPECT_EQ(h.width, 64);
        EXPECT_EQ(h.height, 48);
    }
}
