/*
 * Runs decodeThumbnail on real files and checks the thumbnail, its pixel format and the full size
 * reported beside it. Each test writes its pictures into a temporary folder, except the one that
 * reads prepared files from the test data, and decodes them against a fixed background colour.
 * Flat colour halves let a few sampled pixels prove that the content arrived, not just the
 * dimensions. Other tests cover input that must be refused, decoding under a lowered memory limit,
 * and equal results from several threads.
 */
#include "thumbs/ThumbnailDecoder.h"

#include "imaging/ImageServices.h"

#include "support/PictureFixtures.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Opaque, with a different value in each channel, so that swapped channels would show up in an
// exact comparison.
constexpr QRgb kBackground = 0xff112233;

// imgsvc::startup runs once, before the first test of the suite. GoogleTest builds a new fixture
// object for each test, so each gets its own folder, removed when the object goes, and file names
// can repeat between tests.
class ThumbnailDecoder : public ::testing::Test {
protected:
    static void SetUpTestSuite() { imgsvc::startup(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Left half red, right half blue: shows that the picture, not just its size, reaches the thumbnail.
QImage halves(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h, QColor(230, 20, 20));
    // The right part takes w - w / 2 so that odd widths are covered too: 1999 splits into 999 and
    // 1000. A new QImage is uninitialised, so a column left out would hold arbitrary pixels.
    p.fillRect(w / 2, 0, w - w / 2, h, QColor(20, 20, 230));
    return img;
}

// A failed ASSERT leaves only this function; the calling test is marked as failed but runs on.
void write(const QString& file, const QImage& img, const char* format) {
    QImageWriter writer(file, format);
    writer.setQuality(90);
    ASSERT_TRUE(writer.write(img)) << file.toStdString();
}

// Compares red, green and blue one by one and ignores alpha. The tolerance leaves room for JPEG
// loss, scaling and palette rounding.
bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Restores Qt's decoder limit when a test lowers it.
struct AllocationLimitGuard {
    // The limit is static in QImageReader and so shared by the whole process. It is read when the
    // guard is built, so the guard has to come before the first setAllocationLimit. The destructor
    // also runs when a failed ASSERT leaves the test early.
    int saved = QImageReader::allocationLimit();
    ~AllocationLimitGuard() { QImageReader::setAllocationLimit(saved); }
};

} // namespace

TEST_F(ThumbnailDecoder, FitsJpegAndPngIntoTheDefaultBox) {
    struct Case {
        int w, h;
        QSize thumb;
        bool pngToo; // large PNGs take long to write
    };
    // Fractions are cut: 1999 x 1001 gives a height of 200 * 1001 / 1999 = 100.15, so 100. 600 x
    // 1200 is bound by its height and gets 150 * 600 / 1200 = 75 columns.
    const Case cases[] = {
        {4000, 3000, {200, 150}, false}, {3000, 4000, {112, 150}, false}, {1000, 1000, {150, 150}, true},
        {100, 50, {100, 50}, true},      {800, 600, {200, 150}, true},    {1999, 1001, {200, 100}, true},
        {600, 1200, {75, 150}, true},
    };
    for (const Case& c : cases) {
        const QImage img = halves(c.w, c.h);
        for (const char* format : {"jpeg", "png"}) {
            if (!c.pngToo && QByteArray(format) == "png") continue;
            const QString file = path(QString("%1x%2.%3").arg(c.w).arg(c.h).arg(format));
            write(file, img, format);
            const ThumbnailResult r = decodeThumbnail(file, 200, 150, kBackground);
            ASSERT_TRUE(r.ok) << format << " " << c.w << "x" << c.h;
            EXPECT_EQ(r.thumb.size(), c.thumb) << format << " " << c.w << "x" << c.h;
            EXPECT_EQ(r.thumb.format(), QImage::Format_RGB32);
            EXPECT_EQ(r.fullWidth, c.w);
            EXPECT_EQ(r.fullHeight, c.h);
            const int tw = r.thumb.width(), th = r.thumb.height();
            // Samples an eighth in from each side, clear of the blurred seam: a 200-pixel
            // thumbnail is read at x = 25 and x = 174, with the seam at 100.
            EXPECT_TRUE(near(r.thumb.pixel(tw / 8, th / 2), qRgb(230, 20, 20), 16)) << format << " " << c.w;
            EXPECT_TRUE(near(r.thumb.pixel(tw - 1 - tw / 8, th / 2), qRgb(20, 20, 230), 16))
                << format << " " << c.w;
        }
    }
}

TEST_F(ThumbnailDecoder, SmallPictureIsNotEnlargedNorChanged) {
    const QImage img = testsupport::makePicture(100, 50);
    write(path("small.png"), img, "png");
    const ThumbnailResult r = decodeThumbnail(path("small.png"), 200, 150, kBackground);
    ASSERT_TRUE(r.ok);
    // An exact comparison works because PNG is lossless and 100 x 50 already fits the box, so
    // nothing may be resampled.
    EXPECT_EQ(r.thumb, img);
}

TEST_F(ThumbnailDecoder, TransparencyShowsTheBackground) {
    QImage img(400, 300, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    // The temporary painter ends with this statement, so the drawing is finished before the image
    // is saved. The left half stays transparent.
    QPainter(&img).fillRect(200, 0, 200, 300, QColor(0, 200, 0));
    write(path("alpha.png"), img, "png");
    ASSERT_EQ(imgsvc::saveToFile(img, path("alpha.gif"), "gif"), imgsvc::Ok);
    testsupport::writeBytes(path("pixel.gif"), fixtures::transparentPixelGif());

    for (const char* name : {"alpha.png", "alpha.gif"}) {
        const ThumbnailResult r = decodeThumbnail(path(name), 200, 150, kBackground);
        ASSERT_TRUE(r.ok) << name;
        ASSERT_EQ(r.thumb.size(), QSize(200, 150)) << name;
        EXPECT_EQ(r.thumb.format(), QImage::Format_RGB32);
        // Halving 400 x 300 puts the seam at x = 100, so x = 20 is purely transparent and must
        // equal the background exactly, while x = 180 is purely green.
        EXPECT_EQ(r.thumb.pixel(20, 75), kBackground) << name;
        EXPECT_TRUE(near(r.thumb.pixel(180, 75), qRgb(0, 200, 0), 3)) << name;
    }
    const ThumbnailResult pixel = decodeThumbnail(path("pixel.gif"), 200, 150, kBackground);
    ASSERT_TRUE(pixel.ok);
    EXPECT_EQ(pixel.thumb.size(), QSize(1, 1));
    EXPECT_EQ(pixel.thumb.pixel(0, 0), kBackground);
}

TEST_F(ThumbnailDecoder, EveryFormatThumbnails) {
    const QImage img = halves(600, 400);
    write(path("p.bmp"), img, "bmp");
    write(path("p.tif"), img, "tiff");
    // PNG bytes under a JPEG name: the content has to decide the format, not the suffix.
    write(path("png-named.jpg"), img, "png");
    ASSERT_EQ(imgsvc::saveToFile(img, path("p.gif"), "gif"), imgsvc::Ok);
    for (const char* name : {"p.bmp", "p.tif", "p.gif", "png-named.jpg"}) {
        const ThumbnailResult r = decodeThumbnail(path(name), 200, 150, kBackground);
        ASSERT_TRUE(r.ok) << name;
        // 400 * 200 / 600 = 133.3, cut to 133.
        EXPECT_EQ(r.thumb.size(), QSize(200, 133)) << name;
        EXPECT_EQ(QSize(r.fullWidth, r.fullHeight), QSize(600, 400)) << name;
        EXPECT_TRUE(near(r.thumb.pixel(10, 60), qRgb(230, 20, 20), 8)) << name;
    }
}

TEST_F(ThumbnailDecoder, ExtremeAspectRatiosGetAtLeastOnePixel) {
    write(path("wide.png"), halves(3000, 2), "png");
    write(path("tall.png"), halves(2, 3000), "png");
    const ThumbnailResult wide = decodeThumbnail(path("wide.png"), 200, 150, kBackground);
    ASSERT_TRUE(wide.ok);
    // 2 * 200 / 3000 is 0.13, which would be cut to no rows at all. ThumbGeometry_test.cpp accepts
    // 200 x 0 from fitIntoBox for such shapes, but a thumbnail must keep at least one pixel each
    // way.
    EXPECT_EQ(wide.thumb.size(), QSize(200, 1));
    const ThumbnailResult tall = decodeThumbnail(path("tall.png"), 200, 150, kBackground);
    ASSERT_TRUE(tall.ok);
    EXPECT_EQ(tall.thumb.size(), QSize(1, 150));
    EXPECT_EQ(QSize(tall.fullWidth, tall.fullHeight), QSize(2, 3000));
}

TEST_F(ThumbnailDecoder, DamagedFilesAreNotOk) {
    const QByteArray jpeg = fixtures::encoded(halves(64, 64), "jpeg");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The inputs run from no bytes, through a cut header, noise and plain text, to headers with
    // enormous sizes. At four bytes a pixel, 100000 x 100000 would need 40 GB.
    const Case cases[] = {
        {"zero.jpg", QByteArray()},
        {"truncated-header.jpg", jpeg.left(20)},
        {"random.jpg", fixtures::randomBytes(4096, 11)},
        {"text.gif", QByteArray("GIF? no")},
        {"huge.png", fixtures::pngClaiming(100000, 100000)},
        {"huge.bmp", fixtures::bmpClaiming(100000, 100000)},
        {"huge.gif", fixtures::gifClaiming(65535, 65535)},
        {"huge.tif", fixtures::tiffClaiming(100000, 100000)},
    };
    for (const Case& c : cases) {
        testsupport::writeBytes(path(c.name), c.bytes);
        const ThumbnailResult r = decodeThumbnail(path(c.name), 200, 150, kBackground);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_TRUE(r.thumb.isNull()) << c.name;
    }
    EXPECT_FALSE(decodeThumbnail(path("missing.jpg"), 200, 150, kBackground).ok);
    // A folder's path is refused in the same way as a missing file.
    EXPECT_FALSE(decodeThumbnail(dir.path(), 200, 150, kBackground).ok);
}

TEST_F(ThumbnailDecoder, HostileHeadersAreRefusedBeforeDecoding) {
    // Each of these once took gigabytes or minutes; refused from the header they cost nothing.
    const char* const files[] = {"progressive-48704x41008.jpg", "baseline-65500x65500.jpg",
                                 "text-chunk-2GB.png", "rows-64x2555952.bmp"};
    for (const char* name : files) {
        // The macro must expand to a string literal, since it is joined with the text after it at
        // compile time.
        const QString file = QStringLiteral(VELDRIN_TEST_DATA "/hostile/") + QLatin1String(name);
        // A missing file is also not ok, so without this check the test would pass with no test
        // data present.
        ASSERT_TRUE(QFile::exists(file)) << name;
        const ThumbnailResult r = decodeThumbnail(file, 200, 150, kBackground);
        EXPECT_FALSE(r.ok) << name;
        // The route that opens a whole picture has to refuse the same files as the thumbnail
        // route.
        EXPECT_NE(imgsvc::openPicture(file).status, imgsvc::Ok) << name;
    }
}

TEST_F(ThumbnailDecoder, ProgressiveJpegOverTheLimitIsRefusedButBaselineIsReduced) {
    // The same 2000 x 1500 picture: baseline reduces inside libjpeg, progressive needs all its coefficients.
    const QImage img = halves(2000, 1500);
    const auto save = [&](const char* name, bool progressive) {
        QImageWriter writer(path(name), "jpeg");
        writer.setProgressiveScanWrite(progressive);
        ASSERT_TRUE(writer.write(img));
    };
    save("base.jpg", false);
    save("prog.jpg", true);
    AllocationLimitGuard guard;
    // The limit is in megabytes. Reduced to 1/8, the baseline file needs about 250 x 188 x 4
    // bytes, under 0.2 MB. The progressive one needs two bytes per coefficient, 6 MB for
    // brightness alone.
    QImageReader::setAllocationLimit(2);
    EXPECT_TRUE(decodeThumbnail(path("base.jpg"), 200, 150, kBackground).ok);
    EXPECT_FALSE(decodeThumbnail(path("prog.jpg"), 200, 150, kBackground).ok);
    QImageReader::setAllocationLimit(64);
    // The same file passes under 64 MB, which shows that the limit caused the refusal above and
    // not the file.
    EXPECT_TRUE(decodeThumbnail(path("prog.jpg"), 200, 150, kBackground).ok);
}

TEST_F(ThumbnailDecoder, TopDownBmpIsShown) {
    testsupport::writeBytes(path("topdown.bmp"), fixtures::topDownBmp());
    const ThumbnailResult r = decodeThumbnail(path("topdown.bmp"), 200, 150, kBackground);
    ASSERT_TRUE(r.ok);
    // A BMP marks top-down rows with a negative height, so the reported height must come out as a
    // positive 2.
    EXPECT_EQ(QSize(r.fullWidth, r.fullHeight), QSize(2, 2));
    // Red at the top left and white at the bottom right would change places with the other row if
    // the picture were flipped.
    EXPECT_EQ(r.thumb.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(r.thumb.pixel(1, 1), qRgb(255, 255, 255));
}

TEST_F(ThumbnailDecoder, JpegIsDecodedReducedNeverAtFullSize) {
    // With a 1 MB decoder limit a 2000 x 1500 picture (12 MB as pixels) cannot be decoded whole, but its
    // 1/8 DCT-scaled decode (250 x 188) fits. PNG has no reduced decode and must fail the same way.
    const QImage img = halves(2000, 1500);
    write(path("big.jpg"), img, "jpeg");
    write(path("big.png"), img, "png");
    AllocationLimitGuard guard;
    QImageReader::setAllocationLimit(1);
    EXPECT_TRUE(QImageReader(path("big.jpg")).read().isNull()); // Qt itself refuses the full-size decode
    EXPECT_NE(imgsvc::openPicture(path("big.jpg")).status, imgsvc::Ok);
    EXPECT_FALSE(decodeThumbnail(path("big.png"), 200, 150, kBackground).ok);
    // The reduced 250 x 188 picture is still larger than the 200 x 150 box, so the last step only
    // shrinks it. The full size reported must be the original 2000 x 1500, not that of the reduced
    // decode.
    const ThumbnailResult r = decodeThumbnail(path("big.jpg"), 200, 150, kBackground);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.thumb.size(), QSize(200, 150));
    EXPECT_EQ(QSize(r.fullWidth, r.fullHeight), QSize(2000, 1500));
    EXPECT_TRUE(near(r.thumb.pixel(20, 75), qRgb(230, 20, 20), 16));
}

TEST_F(ThumbnailDecoder, WorkerThreadsGetTheSameThumbnails) {
    QStringList files;
    for (int i = 0; i < 8; ++i) {
        const QString file = path(QString("t%1.%2").arg(i).arg(i % 2 ? "jpg" : "png"));
        write(file, testsupport::makePicture(640 + 16 * i, 480, QColor(10 * i, 90, 160)),
              i % 2 ? "jpeg" : "png");
        files << file;
    }
    QList<QImage> serial;
    for (const QString& f : files)
        serial << decodeThumbnail(f, 160, 120, kBackground).thumb;
    QThreadPool pool;
    // A pool of its own with four threads lets decodes overlap whatever the number of processor
    // cores.
    pool.setMaxThreadCount(4);
    // blockingMapped waits for all the results and keeps them in the order of the input, so they
    // can be compared with the serial ones by index.
    const QList<QImage> parallel = QtConcurrent::blockingMapped<QList<QImage>>(
        &pool, files, [](const QString& f) { return decodeThumbnail(f, 160, 120, kBackground).thumb; });
    ASSERT_EQ(parallel.size(), serial.size());
    for (int i = 0; i < serial.size(); ++i) {
        // Two null images compare equal, so a decode failing on both routes would go unnoticed
        // without this check.
        EXPECT_FALSE(serial[i].isNull()) << i;
        EXPECT_EQ(parallel[i], serial[i]) << i;
    }
}
