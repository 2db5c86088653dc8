/*
 * Checks reading a JPEG at a number of eighths of its size against what Qt's own reader makes of
 * the same file. The tests write their pictures into a temporary directory, and most open them
 * through the fixture's read(), which passes a prepared QImageReader on to readJpegScaled(). The
 * damage test also calls jpegdecode::decodeAt() on a buffer in memory. Two things can carry over
 * from one picture to the next: a Scratch that lends its memory to the decoded image, and
 * QImageReader's allocation limit, which holds for the whole process.
 */
#include "imaging/JpegDecode.h"

#include "support/TestSupport.h"
#include "imaging/ImageServices.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class JpegScaled : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        imgsvc::startup();
    }
    // The allocation limit one test lowers is static in QImageReader and outlives that test, which
    // does not put it back itself. Startup therefore runs after each test as well as before it.
    void TearDown() override { imgsvc::startup(); }
    QString path(const QString& name) const { return dir.filePath(name); }

    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot stand
    // in a function that returns one. A failed write is recorded and the path still comes back.
    QString jpeg(const QString& name, const QImage& image, int quality = 92) {
        QImageWriter w(path(name), "jpeg");
        w.setQuality(quality);
        EXPECT_TRUE(w.write(image));
        return path(name);
    }

    // Through the image services, as the batch resize decodes.
    int read(const QString& file, int scaleNum, QImage* out, jpegdecode::Scratch* scratch = nullptr) {
        // Declared before the reader, so it is destroyed after it: the reader never outlives its
        // file.
        QFile f(file);
        QImageReader reader;
        const int status = imgsvc::prepareReader(f, reader);
        if (status != imgsvc::Ok) return status;
        const int read = imgsvc::readJpegScaled(reader, scaleNum, scratch, out);
        if (scratch && !out->isNull()) *out = out->copy(); // the scratch goes on to the next picture
        return read;
    }

    QTemporaryDir dir;
};

// Gives the pixels as stored, with no turning by the orientation tag, and in RGB32, since images
// of different formats never compare equal. A failed read stays a null image.
QImage qtDecode(const QString& file) {
    QImageReader r(file);
    r.setAutoTransform(false);
    return r.read().convertToFormat(QImage::Format_RGB32);
}

// Mean difference of the colour channels, and the share of channels more than 32 apart (the test picture
// has sharp edges, where two good reductions may differ that much).
std::pair<double, double> difference(const QImage& a, const QImage& b) {
    // Walks the size of `a`, so `b` must be at least as large, and `a` must not be empty or the
    // division is by zero. A channel exactly 32 apart does not count as far; one 33 apart does.
    double sum = 0;
    int far = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb u = a.pixel(x, y), v = b.pixel(x, y);
            for (int d : {qRed(u) - qRed(v), qGreen(u) - qGreen(v), qBlue(u) - qBlue(v)}) {
                sum += std::abs(d);
                far += std::abs(d) > 32;
            }
        }
    const double n = 3.0 * a.width() * a.height();
    return {sum / n, far / n};
}

} // namespace

TEST_F(JpegScaled, EveryEighthDecodesToLibjpegsSizeAndMatchesAFullDecode) {
    // Odd sides show the rounding; the picture's detail shows a careless reduction.
    const QString file = jpeg("odd.jpg", testsupport::makePicture(803, 601));
    const QImage full = qtDecode(file);
    ASSERT_EQ(full.size(), QSize(803, 601));
    for (int m = 1; m <= 8; ++m) {
        QImage out;
        ASSERT_EQ(read(file, m, &out), imgsvc::Ok) << m;
        // Rounds up: for m = 1 the sides are 810 / 8 = 101 and 608 / 8 = 76, for m = 4 they are
        // 402 and 301, and for m = 8 the full 803 and 601.
        const QSize expected((803 * m + 7) / 8, (601 * m + 7) / 8);
        EXPECT_EQ(jpegdecode::scaledSize(QSize(803, 601), m), expected) << m;
        ASSERT_EQ(out.size(), expected) << m;
        EXPECT_EQ(out.format(), QImage::Format_RGB32) << m;
        EXPECT_EQ(qAlpha(out.pixel(expected.width() - 1, expected.height() - 1)), 255) << m;
        const auto [mean, far] =
            difference(out, full.scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        EXPECT_LT(mean, 3.0) << m;
        EXPECT_LT(far, 0.01) << m;
        // The full size is libjpeg's own decode, as Qt's reader gives it.
        if (m == 8) {
            EXPECT_EQ(out, full);
        }
    }
    QImage out;
    // Only 1 to 8 eighths are taken; the values just outside that range are refused.
    EXPECT_EQ(read(file, 0, &out), imgsvc::InvalidParameter);
    EXPECT_EQ(read(file, 9, &out), imgsvc::InvalidParameter);
}

TEST_F(JpegScaled, GreyPicturesComeOutGrey) {
    QImage grey(160, 120, QImage::Format_Grayscale8);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            grey.scanLine(y)[x] = uchar(x);
    QImage out;
    ASSERT_EQ(read(jpeg("grey.jpg", grey), 4, &out), imgsvc::Ok);
    ASSERT_EQ(out.size(), QSize(80, 60));
    for (QPoint p : {QPoint(0, 0), QPoint(40, 30), QPoint(79, 59)}) {
        const QRgb c = out.pixel(p);
        EXPECT_EQ(qRed(c), qGreen(c));
        EXPECT_EQ(qGreen(c), qBlue(c));
        // At four eighths, output column x covers source columns 2x and 2x + 1, whose mean is 2x +
        // 0.5: about 158 for x = 79. The tolerance of 6 leaves room for that half level and the
        // JPEG loss.
        EXPECT_NEAR(qRed(c), 2 * p.x(), 6);
    }
}

// Calls the services directly instead of read(), whose copy would hide where the decoded pixels
// lie.
TEST_F(JpegScaled, OneScratchServesPictureAfterPicture) {
    const QString big = jpeg("big.jpg", testsupport::makePicture(640, 480));
    const QString small = jpeg("small.jpg", testsupport::makePicture(320, 200, Qt::red));
    jpegdecode::Scratch scratch;
    QFile f(big);
    QImageReader reader;
    ASSERT_EQ(imgsvc::prepareReader(f, reader), imgsvc::Ok);
    QImage out;
    ASSERT_EQ(imgsvc::readJpegScaled(reader, 8, &scratch, &out), imgsvc::Ok);
    EXPECT_EQ(out.constBits(), scratch.reserve(0)); // decoded in place, no copy
    const std::size_t capacity = scratch.capacity();
    EXPECT_EQ(capacity, std::size_t(640 * 480 * 4));
    EXPECT_EQ(out, qtDecode(big));
    // Lets go of the image that lies in the scratch before the next decode writes over the same
    // memory. Its pixels had to be compared before this point.
    out = QImage();

    QFile g(small);
    QImageReader second;
    ASSERT_EQ(imgsvc::prepareReader(g, second), imgsvc::Ok);
    ASSERT_EQ(imgsvc::readJpegScaled(second, 8, &scratch, &out), imgsvc::Ok);
    EXPECT_EQ(scratch.capacity(), capacity); // a smaller picture takes no new memory
    EXPECT_EQ(out.size(), QSize(320, 200));
    EXPECT_EQ(out, qtDecode(small));
}

TEST_F(JpegScaled, DamagedFilesAndTheMemoryLimit) {
    const QByteArray whole = [&] {
        QFile f(jpeg("whole.jpg", testsupport::makePicture(400, 300)));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }();
    // Cut short: what was there, the rest filled in, as Qt's reader does.
    testsupport::writeBytes(path("half.jpg"), whole.left(whole.size() / 2));
    QImage out;
    ASSERT_EQ(read(path("half.jpg"), 4, &out), imgsvc::Ok);
    EXPECT_EQ(out.size(), QSize(200, 150));
    // A header and then nothing libjpeg can use.
    QBuffer junk;
    junk.setData(QByteArray::fromHex("ffd8ffe000104a46494600") + QByteArray(64, 0x55));
    ASSERT_TRUE(junk.open(QIODevice::ReadOnly));
    const jpegdecode::Decoded junkDecoded = jpegdecode::decodeAt(junk, 8, 0);
    EXPECT_EQ(junkDecoded.outcome, jpegdecode::Outcome::Damaged);
    EXPECT_TRUE(junkDecoded.image.isNull());
    // The limit holds for the size asked for: full size refused, an eighth allowed.
    const QString big = jpeg("big.jpg", testsupport::makePicture(1200, 1000));
    QImageReader::setAllocationLimit(2); // MB
    // Full size needs 1200 * 1000 * 4 = 4.8 million bytes, over the 2 MB limit; two eighths need
    // only 300 * 250 * 4 = 300,000.
    EXPECT_EQ(read(big, 8, &out), imgsvc::OutOfMemory);
    // `out` still held the 200 by 150 picture from above, so a null image here means the refused
    // read cleared it.
    EXPECT_TRUE(out.isNull());
    EXPECT_EQ(read(big, 2, &out), imgsvc::Ok);
    EXPECT_EQ(out.size(), QSize(300, 250));
    // Not a JPEG.
    testsupport::writePicture(path("p.png"), 40, 30);
    EXPECT_EQ(read(path("p.png"), 8, &out), imgsvc::InvalidParameter);
}

TEST_F(JpegScaled, CmykPicturesGoThroughQtsReader) {
    const QString convert = QStandardPaths::findExecutable("convert", {"/usr/bin"});
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick is needed to make a CMYK JPEG";
    QImage rgb(160, 80, QImage::Format_RGB32);
    rgb.fill(QColor(200, 40, 40));
    ASSERT_TRUE(rgb.save(path("rgb.png")));
    QProcess p;
    p.start(convert, {path("rgb.png"), "-colorspace", "CMYK", path("cmyk.jpg")});
    ASSERT_TRUE(p.waitForFinished(30000));
    // A failing or differently built convert skips the test, as a missing one does, since neither
    // says anything about the decoder.
    if (p.exitCode() != 0 || !QFile::exists(path("cmyk.jpg"))) GTEST_SKIP() << "convert made no CMYK JPEG";
    QImage out;
    ASSERT_EQ(read(path("cmyk.jpg"), 4, &out), imgsvc::Ok);
    ASSERT_EQ(out.size(), QSize(80, 40));
    const QRgb c = out.pixel(40, 20);
    // The bounds are wide because 200 and 40 have gone through two colour conversions and lossy
    // compression. Inverted inks would still fail, with red near 55 and green near 215.
    EXPECT_GT(qRed(c), 150);
    EXPECT_LT(qGreen(c), 100);
}
