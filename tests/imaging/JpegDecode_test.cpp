#include "imaging/JpegDecode.h"

#include "imaging/ImageServices.h"

#include "support/PictureFixtures.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

using jpegdecode::Outcome;

// Gradients and a little noise: enough detail that a wrong scale, channel order or line offset shows.
QImage detailed(int w, int h, bool grey = false) {
    QImage img(w, h, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 28);
            const int r = x * 200 / w + n, g = y * 200 / h + n, b = (x + y) * 200 / (w + h) + 3 * n;
            img.setPixel(x, y, grey ? qRgb(g, g, g) : qRgb(r, g, b));
        }
    return grey ? img.convertToFormat(QImage::Format_Grayscale8) : img;
}

QByteArray jpegBytes(const QImage& img, const QString& comment = {}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    if (!comment.isEmpty()) writer.setText(QStringLiteral("note"), comment);
    EXPECT_TRUE(writer.write(img));
    return bytes;
}

// Qt's own reader at the same reduced size, as the reference.
QImage qtDecode(const QByteArray& bytes, QSize scaled) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    if (scaled.isValid()) reader.setScaledSize(scaled);
    QImage img = reader.read();
    return img.convertToFormat(QImage::Format_RGB32);
}

using fixtures::Difference;
using fixtures::difference;

int maxChannelDifference(const QImage& a, const QImage& b) {
    return difference(a, b).worst;
}

TEST(JpegDecode, ScaleIsTheSmallestEighthThatStillCoversTheWantedSize) {
    struct Case {
        QSize full, atLeast;
        int eighths;
    } cases[] = {
        {{4000, 3000}, {200, 150}, 1},   {{4000, 3000}, {501, 150}, 2},  {{4000, 3000}, {3200, 2400}, 7},
        {{4000, 3000}, {3501, 10}, 8},   {{4000, 3000}, {}, 8},          {{4000, 3000}, {5000, 4000}, 8},
        {{9, 9}, {3, 3}, 2},             {{1601, 1201}, {200, 150}, 1},  {{100, 1000}, {50, 50}, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jpegdecode::scaleEighths(c.full, c.atLeast), c.eighths) << c.full.width() << "x"
                                                                           << c.full.height() << " for "
                                                                           << c.atLeast.width() << "x"
                                                                           << c.atLeast.height();
}

TEST(JpegDecode, GivesWhatQtsReaderGivesAtEveryScale) {
    for (bool grey : {false, true}) {
        const QByteArray bytes = jpegBytes(detailed(333, 250, grey));
        for (QSize wanted : {QSize(), QSize(42, 32), QSize(84, 63), QSize(250, 180)}) {
            const jpegdecode::Decoded d = jpegdecode::decode(bytes, wanted, 0);
            ASSERT_EQ(d.outcome, Outcome::Ok) << grey;
            EXPECT_EQ(d.fullSize, QSize(333, 250));
            EXPECT_EQ(d.image.format(), QImage::Format_RGB32);
            const int m = jpegdecode::scaleEighths(QSize(333, 250), wanted);
            const QSize expected((333 * m + 7) / 8, (250 * m + 7) / 8);
            ASSERT_EQ(d.image.size(), expected) << grey << " m=" << m;
            if (m == 8) {
                EXPECT_LE(maxChannelDifference(d.image, qtDecode(bytes, QSize())), 1) << grey;
                continue;
            }
            // Reduced by libjpeg, the picture is the full decode averaged down (a wrong scale, line offset or
            // channel order would be far off).
            const QImage reference =
                qtDecode(bytes, QSize()).scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const Difference diff = difference(d.image, reference);
            EXPECT_LE(diff.mean, 3.0) << grey << " m=" << m;
            EXPECT_LE(diff.worst, 40) << grey << " m=" << m;
        }
    }
}

TEST(JpegDecode, ThreeBytePixelsAreTheSameColours) {
    // Odd widths: the lines of a 24-bit picture are padded to four bytes.
    for (bool grey : {false, true})
        for (QSize size : {QSize(200, 150), QSize(333, 250), QSize(1, 7)}) {
            const QByteArray bytes = jpegBytes(detailed(size.width(), size.height(), grey));
            const jpegdecode::Decoded wide = jpegdecode::decode(bytes, QSize(), 0);
            const jpegdecode::Decoded narrow = jpegdecode::decode(bytes, QSize(), 0, QImage::Format_RGB888);
            ASSERT_EQ(narrow.outcome, Outcome::Ok) << grey;
            EXPECT_EQ(narrow.image.format(), QImage::Format_RGB888);
            EXPECT_TRUE(narrow.image.convertToFormat(QImage::Format_RGB32) == wide.image) << grey << size.width();
        }
}

TEST(JpegDecode, ReadsAFileInBlocksAcrossALongMarker) {
    // A comment of nearly 64 KB before the picture makes libjpeg skip across the end of a read block.
    const QByteArray bytes = jpegBytes(detailed(400, 300), QString(65000, QLatin1Char('x')));
    ASSERT_GT(bytes.size(), 65536);
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    const jpegdecode::Decoded fromDevice = jpegdecode::decode(device, QSize(100, 75), 0);
    const jpegdecode::Decoded fromMemory = jpegdecode::decode(bytes, QSize(100, 75), 0);
    ASSERT_EQ(fromDevice.outcome, Outcome::Ok);
    ASSERT_EQ(fromMemory.outcome, Outcome::Ok);
    EXPECT_EQ(fromDevice.image, fromMemory.image);
}

TEST(JpegDecode, DamagedTruncatedCmykAndOverLimit) {
    const QByteArray good = jpegBytes(detailed(300, 200));

    // Garbage right after the start marker: an error, not a picture.
    QByteArray garbage = good.left(2) + QByteArray(500, '\x55');
    EXPECT_EQ(jpegdecode::decode(garbage, {}, 0).outcome, Outcome::Damaged);
    EXPECT_EQ(jpegdecode::decode(QByteArray(), {}, 0).outcome, Outcome::Damaged);

    // A file cut in the middle of its data still shows what arrived, as Qt's reader does.
    const jpegdecode::Decoded cut = jpegdecode::decode(good.left(good.size() * 2 / 3), {}, 0);
    ASSERT_EQ(cut.outcome, Outcome::Ok);
    EXPECT_EQ(cut.image.size(), QSize(300, 200));
    EXPECT_EQ(cut.image.pixel(10, 10), jpegdecode::decode(good, {}, 0).image.pixel(10, 10));

    // CMYK is left to Qt's reader; the stored-thumbnail path still decodes it.
    QFile cmyk(QStringLiteral(VELDRIN_TEST_DATA "/jpeg/cmyk-16x8.jpg"));
    ASSERT_TRUE(cmyk.open(QIODevice::ReadOnly));
    const QByteArray cmykBytes = cmyk.readAll();
    EXPECT_EQ(jpegdecode::decode(cmykBytes, {}, 0).outcome, Outcome::Unsupported);
    imgsvc::startup();
    const QImage viaFallback = imgsvc::jpegFromMemory(cmykBytes);
    ASSERT_EQ(viaFallback.size(), QSize(16, 8));
    EXPECT_GT(qRed(viaFallback.pixel(8, 4)), 200);
    EXPECT_LT(qGreen(viaFallback.pixel(8, 4)), 60);

    // The output alone would exceed the limit: refused before anything is allocated.
    EXPECT_EQ(jpegdecode::decode(good, {}, 300 * 200 * 4 - 1).outcome, Outcome::TooLarge);
    EXPECT_EQ(jpegdecode::decode(good, QSize(38, 25), 300 * 200).outcome, Outcome::Ok);
}

TEST(JpegDecode, PictureFilesGoThroughItAtTheAskedSize) {
    // readPicture on a JPEG file with a scaled size gives exactly that size, like Qt's reader did.
    QByteArray bytes = jpegBytes(detailed(640, 480));
    const QString path = QDir::temp().filePath(QStringLiteral("veldrin-jpegdecode-%1.jpg").arg(getpid()));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    imgsvc::startup();
    QFile file(path);
    QImageReader reader;
    ASSERT_EQ(imgsvc::prepareReader(file, reader), imgsvc::Ok);
    reader.setScaledSize(QSize(200, 150));
    QImage out;
    ASSERT_EQ(imgsvc::readPicture(reader, &out), imgsvc::Ok);
    EXPECT_EQ(out.size(), QSize(200, 150));
    EXPECT_LE(maxChannelDifference(out, qtDecode(bytes, QSize(200, 150))), 2);
    QFile::remove(path);
}

} // namespace

TEST(JpegDecode, ALargePictureStopsAfterItsWorkWellBeforeTheScanBound) {
    // Flat grey: every scan is tiny, and still a pass over each of the picture's 720 x 720 blocks; its last
    // scan refines the AC coefficients of every block.
    QImage flat(5760, 5760, QImage::Format_Grayscale8);
    flat.fill(128);
    const QByteArray base =
        fixtures::libjpegEncode(flat, true, [](jpeg_compress_struct& cinfo) { jpeg_simple_progression(&cinfo); });
    const int own = int(base.count(QByteArrayView("\xFF\xDA")));
    const struct {
        int repeats;
        bool within;
    } cases[] = {{0, true}, {100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repeats);
        ASSERT_LT(own + c.repeats, jpegdecode::kMaxScans); // the scan count alone would let it through
        QBuffer buffer;
        buffer.setData(fixtures::withLastScanRepeated(base, c.repeats));
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(jpegdecode::scansWithinBound(buffer, 0), c.within);
        ASSERT_TRUE(buffer.seek(0));
        EXPECT_EQ(jpegdecode::decodeAt(buffer, 1, 0).outcome, c.within ? Outcome::Ok : Outcome::Damaged);
    }
}

TEST(JpegDecode, EveryDecodeStopsAfterSoManyScans) {
    // A tiny last scan sent again and again, up to the bound and one past it.
    QByteArray progressive;
    QBuffer out(&progressive);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    QImageWriter writer(&out, "jpeg");
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(detailed(64, 48)));
    QFile cmyk(QStringLiteral(VELDRIN_TEST_DATA "/jpeg/cmyk-progressive-16x8.jpg"));
    ASSERT_TRUE(cmyk.open(QIODevice::ReadOnly));
    const struct {
        const char* name;
        QByteArray bytes;
        bool cmyk;
    } sources[] = {{"YCbCr", progressive, false}, {"CMYK", cmyk.readAll(), true}};
    imgsvc::startup();
    QTemporaryDir dir;
    for (const auto& source : sources) {
        const int own = int(source.bytes.count(QByteArrayView("\xFF\xDA")));
        ASSERT_GT(own, 1) << source.name;
        for (const int scans : {jpegdecode::kMaxScans, jpegdecode::kMaxScans + 1}) {
            SCOPED_TRACE(std::string(source.name) + " " + std::to_string(scans));
            const QByteArray bytes = fixtures::withLastScanRepeated(source.bytes, scans - own);
            const bool within = scans <= jpegdecode::kMaxScans;
            QBuffer buffer;
            buffer.setData(bytes);
            ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
            EXPECT_EQ(jpegdecode::scansWithinBound(buffer, 0), within);
            ASSERT_TRUE(buffer.seek(0));
            // CMYK goes on to Qt's reader after the count; the rest is libjpeg's, bounded as it decodes.
            EXPECT_EQ(jpegdecode::decodeAt(buffer, 1, 0).outcome,
                      source.cmyk ? Outcome::Unsupported : within ? Outcome::Ok : Outcome::Damaged);
            EXPECT_EQ(imgsvc::jpegFromMemory(bytes).isNull(), !within);
            const QString path = dir.filePath(QStringLiteral("%1.jpg").arg(scans));
            testsupport::writeBytes(path, bytes);
            EXPECT_EQ(imgsvc::openPicture(path).status == imgsvc::Ok, within);
        }
    }
}
