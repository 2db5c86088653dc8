#include "imaging/Exif.h"

#include "imaging/ImageServices.h"
#include "imaging/JpegEighth.h"
#include "imaging/PngDecode.h"
#include "support/ExifFixtures.h"
#include "support/PictureFixtures.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using exiffix::corners;

// Where the first row and column of the stored picture go for each orientation, as the EXIF standard defines
// the tag (row 0 / column 0 at): 1 top/left, 2 top/right, 3 bottom/right, 4 bottom/left, 5 left/top,
// 6 right/top, 7 right/bottom, 8 left/bottom. cornerPicture has red at its first pixel, green at the end of
// its first row and blue at the start of its last row; the upright picture's corners follow.
const char* const kUprightCorners[9] = {"", "rgb-", "gr-b", "-bgr", "b-rg", "rbg-", "br-g", "-gbr", "g-rb"};

class ExifTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        imgsvc::startup();
        imgsvc::setReading({});
    }
    void TearDown() override { imgsvc::setReading({}); }
    QString path(const QString& name) const { return dir.filePath(name); }

    // A JPEG of cornerPicture(w, h) tagged with `orientation`.
    QString taggedJpeg(const QString& name, int w, int h, int orientation) {
        exiffix::Fields f;
        f.orientation = orientation;
        const QByteArray jpeg = fixtures::encoded(exiffix::cornerPicture(w, h), "jpeg");
        testsupport::writeBytes(path(name), exiffix::jpegWithExif(jpeg, exiffix::tiffBlock(f)));
        return path(name);
    }

    QTemporaryDir dir;
};

exiffix::Fields camera() {
    exiffix::Fields f;
    f.orientation = 6;
    f.make = "Canon";
    f.model = "Canon EOS 5D Mark IV";
    f.dateTaken = "2023:05:01 12:30:45";
    f.exposure[0] = 1;
    f.exposure[1] = 250;
    f.fNumber[0] = 28;
    f.fNumber[1] = 10;
    f.iso = 400;
    f.focal[0] = 50;
    f.focal[1] = 1;
    return f;
}

TEST_F(ExifTest, TheSummaryHoldsWhatTheCameraRecorded) {
    struct Case {
        const char* name;
        exiffix::Fields fields;
        int orientation;
        const char* summary;
    };
    exiffix::Fields bigEndian = camera();
    bigEndian.bigEndian = true;
    exiffix::Fields phone;
    phone.make = "Apple";
    phone.model = "iPhone 12";
    phone.exposure[0] = 10;
    phone.exposure[1] = 1200;
    phone.fNumber[0] = 8;
    phone.fNumber[1] = 5;
    phone.focal[0] = 42;
    phone.focal[1] = 10;
    phone.orientation = 8;
    exiffix::Fields longExposure;
    longExposure.exposure[0] = 25;
    longExposure.exposure[1] = 10;
    longExposure.orientation = 9; // not a value of the tag
    exiffix::Fields hostileText;
    hostileText.make = QByteArray("Ev\x01il\nMaker'; drop table", 25);
    hostileText.dateTaken = "0000:00:00 00:00:00";
    hostileText.fNumber[0] = 5;
    hostileText.fNumber[1] = 0; // a zero denominator
    exiffix::Fields subIfd;     // make and model only in the EXIF sub-IFD
    subIfd.make = "HTC";
    subIfd.model = "HTC One_M8";
    subIfd.makeInExifIfd = true;
    subIfd.dateTaken = "2014:07:20 09:05:00";
    exiffix::Fields chinese;
    chinese.make = "华为";
    chinese.model = "Mate 40 Pro";
    exiffix::Fields nonsense; // what broken or hostile files hold: nothing of it is shown
    nonsense.dateTaken = "abcd<b>";
    nonsense.exposure[0] = 1;
    nonsense.exposure[1] = 4294967295u;
    nonsense.fNumber[0] = 4294967295u;
    nonsense.fNumber[1] = 1;
    nonsense.focal[0] = 1431655765u;
    nonsense.focal[1] = 1;
    exiffix::Fields edges;                   // the longest and shortest values real cameras record are shown
    edges.dateTaken = "2020:13:01 10:00:00"; // month 13
    edges.exposure[0] = 1;
    edges.exposure[1] = 32000;
    edges.fNumber[0] = 64;
    edges.fNumber[1] = 1;
    edges.focal[0] = 1200;
    edges.focal[1] = 1;
    exiffix::Fields notUtf8;
    notUtf8.make = QByteArray("Cam\xff\xfe\xe5ra", 8);
    const Case cases[] = {
        {"make in the sub-IFD", subIfd, 1, "2014-07-20 09:05  HTC One_M8"},
        {"UTF-8 make", chinese, 1, "华为 Mate 40 Pro"},
        {"nonsense values", nonsense, 1, ""},
        {"edge values", edges, 1, "1/32000s  f/64  1200mm"},
        {"not UTF-8", notUtf8, 1, "Cam ra"},
        {"camera", camera(), 6, "2023-05-01 12:30  Canon EOS 5D Mark IV  1/250s  f/2.8  ISO 400  50mm"},
        {"big-endian", bigEndian, 6, "2023-05-01 12:30  Canon EOS 5D Mark IV  1/250s  f/2.8  ISO 400  50mm"},
        {"phone", phone, 8, "Apple iPhone 12  1/120s  f/1.6  4.2mm"},
        {"long exposure, bad orientation", longExposure, 1, "2.5s"},
        {"hostile text", hostileText, 1, "Ev il Maker'; drop table"},
        {"nothing", exiffix::Fields(), 1, ""},
    };
    for (const Case& c : cases) {
        const exif::Info info = exif::parse(exiffix::tiffBlock(c.fields));
        EXPECT_EQ(info.orientation, c.orientation) << c.name;
        EXPECT_EQ(info.summary, QString::fromUtf8(c.summary)) << c.name;
        // With the header APP1 has before the structure, the same.
        const exif::Info withHeader = exif::parse(QByteArray("Exif\0\0", 6) + exiffix::tiffBlock(c.fields));
        EXPECT_EQ(withHeader.summary, info.summary) << c.name;
    }
}

TEST_F(ExifTest, EveryOrientationTurnsThePictureUpright) {
    const QImage stored = exiffix::cornerPicture(64, 48);
    for (int o = 1; o <= 8; ++o) {
        const QImage upright = exif::applied(stored, o);
        EXPECT_EQ(upright.size(), exif::swapsAxes(o) ? QSize(48, 64) : QSize(64, 48)) << "orientation " << o;
        EXPECT_EQ(corners(upright), QByteArray(kUprightCorners[o])) << "orientation " << o;
        EXPECT_EQ(upright.format(), stored.format()) << "orientation " << o;
    }
    EXPECT_EQ(corners(exif::applied(stored, 0)), "rgb-");
    EXPECT_EQ(corners(exif::applied(stored, 9)), "rgb-");
}

TEST_F(ExifTest, PicturesOpenUprightOnlyWhenOrientationIsRead) {
    for (int o = 1; o <= 8; ++o) {
        const QString file = taggedJpeg(QStringLiteral("o%1.jpg").arg(o), 320, 240, o);
        imgsvc::setReading({});
        const imgsvc::Picture asStored = imgsvc::openPicture(file);
        ASSERT_EQ(asStored.status, imgsvc::Ok);
        EXPECT_EQ(corners(asStored.image), "rgb-") << "orientation " << o;
        imgsvc::setReading({true, false});
        const imgsvc::Picture upright = imgsvc::openPicture(file);
        ASSERT_EQ(upright.status, imgsvc::Ok);
        EXPECT_EQ(corners(upright.image), QByteArray(kUprightCorners[o])) << "orientation " << o;

        QFile f(file);
        QImageReader reader;
        ASSERT_EQ(imgsvc::prepareReader(f, reader), imgsvc::Ok);
        EXPECT_EQ(imgsvc::pictureSize(reader), exif::swapsAxes(o) ? QSize(240, 320) : QSize(320, 240));
        EXPECT_EQ(imgsvc::orientationOf(reader), o);
    }
}

TEST_F(ExifTest, AReducedDecodeIsTurnedAfterReducingAndHasTheUprightSizeAsked) {
    imgsvc::setReading({true, false});
    const QString file = taggedJpeg(QStringLiteral("phone.jpg"), 1600, 1200, 6);
    struct Case {
        imgsvc::Detail detail;
        bool blockMeans;
    };
    for (const Case c : {Case{imgsvc::Detail::Thumbnail, true}, Case{imgsvc::Detail::Exact, false}}) {
        QFile f(file);
        QImageReader reader;
        ASSERT_EQ(imgsvc::prepareReader(f, reader), imgsvc::Ok);
        reader.setScaledSize(QSize(150, 200)); // upright: the picture stands
        const quint64 means = jpegeighth::decodedCount();
        QImage out;
        ASSERT_EQ(imgsvc::readPicture(reader, &out, c.detail), imgsvc::Ok);
        EXPECT_EQ(out.size(), QSize(150, 200));
        EXPECT_EQ(corners(out), QByteArray(kUprightCorners[6]));
        // The thumbnail came from the block means: a reduced decode was turned, not the whole picture.
        EXPECT_EQ(jpegeighth::decodedCount() - means, c.blockMeans ? 1u : 0u);
        EXPECT_EQ(reader.scaledSize(), QSize(150, 200)); // the caller's request is left as it was
    }
    // The batch resize's libjpeg-scaled decode is upright too.
    QFile f(file);
    QImageReader reader;
    ASSERT_EQ(imgsvc::prepareReader(f, reader), imgsvc::Ok);
    QImage quarter;
    ASSERT_EQ(imgsvc::readJpegScaled(reader, 2, nullptr, &quarter), imgsvc::Ok);
    EXPECT_EQ(quarter.size(), QSize(300, 400));
    EXPECT_EQ(corners(quarter), QByteArray(kUprightCorners[6]));
}

TEST_F(ExifTest, ReducedPngsAndWebPsAndTiffsAreTurnedByTheirOwnEXIF) {
    imgsvc::setReading({true, true});
    exiffix::Fields f;
    f.orientation = 8;
    const QImage stored = exiffix::cornerPicture(800, 600);
    const QString png = path("eXIf.png");
    testsupport::writeBytes(png,
                            exiffix::pngWithExif(fixtures::encoded(stored, "png"), exiffix::tiffBlock(f)));
    {
        QFile file(png);
        QImageReader reader;
        ASSERT_EQ(imgsvc::prepareReader(file, reader), imgsvc::Ok);
        reader.setScaledSize(QSize(150, 200));
        const quint64 reduced = pngdecode::reducedCount();
        QImage out;
        ASSERT_EQ(imgsvc::readPicture(reader, &out, imgsvc::Detail::Thumbnail), imgsvc::Ok);
        EXPECT_EQ(pngdecode::reducedCount() - reduced, 1u); // reduced while read, then turned
        EXPECT_EQ(out.size(), QSize(150, 200));
        EXPECT_EQ(corners(out), QByteArray(kUprightCorners[8]));
    }
    const QString webp = path("exif.webp");
    testsupport::writeBytes(
        webp, exiffix::webpWithExif(fixtures::encoded(stored, "webp"), stored.size(), exiffix::tiffBlock(f)));
    const imgsvc::Picture w = imgsvc::openPicture(webp);
    ASSERT_EQ(w.status, imgsvc::Ok);
    EXPECT_EQ(w.image.size(), QSize(600, 800));
    EXPECT_EQ(corners(w.image), QByteArray(kUprightCorners[8]));

    // A TIFF's own header is a TIFF structure: its orientation tag counts as well.
    QImageWriter writer(path("turned.tif"), "tiff");
    writer.setTransformation(QImageIOHandler::TransformationRotate270);
    ASSERT_TRUE(writer.write(stored));
    const imgsvc::Picture t = imgsvc::openPicture(path("turned.tif"));
    ASSERT_EQ(t.status, imgsvc::Ok);
    EXPECT_EQ(t.image.size(), QSize(600, 800));
    EXPECT_EQ(corners(t.image), QByteArray(kUprightCorners[8]));
}

TEST_F(ExifTest, HostileBlocksCostNoMoreThanTheirBytes) {
    // A block that loops back to itself, IFDs that point past the end, counts of millions of entries,
    // entries that claim four gigabytes: each is read as what it is (nothing), at once.
    QByteArray loop = exiffix::tiffBlock(camera());
    QByteArray selfPointing("II*\0\x08\0\0\0", 8);
    selfPointing += QByteArray("\x02\0", 2);
    selfPointing += QByteArray("\x69\x87\x04\0\x01\0\0\0\x08\0\0\0", 12); // the EXIF IFD is IFD0 again
    selfPointing += QByteArray("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12);
    selfPointing += QByteArray("\x08\0\0\0", 4); // and so is the next IFD
    QByteArray manyEntries("II*\0\x08\0\0\0\xff\xff", 10);
    manyEntries += QByteArray(4000, '\x01');
    QByteArray hugeCount("II*\0\x08\0\0\0\x01\0", 10);
    hugeCount += QByteArray("\x0f\x01\x02\0\xff\xff\xff\xff\x10\0\0\0", 12);
    QByteArray cut = loop.left(loop.size() / 2);
    const QByteArray cases[] = {selfPointing,
                                manyEntries,
                                hugeCount,
                                cut,
                                fixtures::randomBytes(65536, 7),
                                QByteArray("II*\0", 4),
                                QByteArray(),
                                QByteArray(200000, '\xff')};
    for (const QByteArray& block : cases) {
        const exif::Info info = exif::parse(block);
        EXPECT_GE(info.orientation, 1);
        EXPECT_LE(info.orientation, 8);
        EXPECT_LE(info.summary.size(), 400);
    }
    EXPECT_EQ(exif::parse(selfPointing).orientation, 6);

    // In a file: an APP1 that claims more than the file holds, and one of garbage, decode as plain JPEGs.
    imgsvc::setReading({true, false});
    const QByteArray jpeg = fixtures::encoded(exiffix::cornerPicture(64, 48), "jpeg");
    QByteArray claimsMore = jpeg.left(2) +
                            QByteArray("\xFF\xE1\xFF\xF0"
                                       "Exif\0\0II*\0",
                                       14) +
                            jpeg.mid(2);
    testsupport::writeBytes(path("claims.jpg"), claimsMore);
    EXPECT_NE(imgsvc::openPicture(path("claims.jpg")).status, imgsvc::Ok); // the segment runs past the end
    testsupport::writeBytes(path("garbage.jpg"),
                            exiffix::jpegWithExif(jpeg, fixtures::randomBytes(60000, 3)));
    const imgsvc::Picture garbage = imgsvc::openPicture(path("garbage.jpg"));
    ASSERT_EQ(garbage.status, imgsvc::Ok);
    EXPECT_EQ(corners(garbage.image), "rgb-");
}

TEST_F(ExifTest, TheFormatsInForceAreNamedAndSniffed) {
    EXPECT_EQ(imgsvc::formatNames({}), QStringLiteral("JPG、JPEG、GIF、BMP、PNG、TIF"));
    EXPECT_EQ(imgsvc::formatNames({false, true}),
              QStringLiteral("JPG、JPEG、GIF、BMP、PNG、TIF、HEIC、HEIF、WEBP"));
    const QByteArray webp = fixtures::encoded(exiffix::cornerPicture(16, 16), "webp");
    EXPECT_EQ(imgsvc::sniffFormat(webp.left(64)), QByteArray());
    EXPECT_EQ(imgsvc::sniffFormat(webp.left(64), true), "webp");
    testsupport::writeBytes(path("p.webp"), webp);
    EXPECT_EQ(imgsvc::openPicture(path("p.webp")).status, imgsvc::UnknownImageFormat);
    imgsvc::setReading({false, true});
    EXPECT_EQ(imgsvc::openPicture(path("p.webp")).status, imgsvc::Ok);
}

} // namespace
