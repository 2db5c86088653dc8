#include "imaging/HeifDecode.h"

#include "imaging/ImageServices.h"
#include "support/ExifFixtures.h"
#include "support/HeifFixtures.h"
#include "support/TestSupport.h"
#include "thumbs/ThumbnailDecoder.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class HeifTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        imgsvc::startup();
        imgsvc::setReading({false, true});
    }
    void TearDown() override { imgsvc::setReading({}); }
    QString write(const QString& name, const QByteArray& bytes) {
        testsupport::writeBytes(dir.filePath(name), bytes);
        return dir.filePath(name);
    }
    QTemporaryDir dir;
};

TEST_F(HeifTest, APhonesPortraitHeicOpensUprightWithWhatTheCameraRecorded) {
    exiffix::Fields f;
    f.orientation = 6; // as phones write it beside the container's own turn
    f.make = "Apple";
    f.model = "iPhone 13";
    heiffix::Options o;
    o.orientation = 6;
    o.exifTiff = exiffix::tiffBlock(f);
    const QByteArray heic = heiffix::encode(exiffix::cornerPicture(640, 480), o);
    ASSERT_FALSE(heic.isEmpty()) << "libheif has no HEVC encoder";
    const QString file = write(QStringLiteral("IMG_0001.HEIC"), heic);

    for (const bool orient : {false, true}) {
        QFile f(file);
        QImageReader reader;
        QByteArray format;
        ASSERT_EQ(imgsvc::prepareReader(f, reader, &format, {orient, true}), imgsvc::Ok);
        EXPECT_EQ(format, "heif");
        // The container's turn is the picture's: applied once, whatever the EXIF setting.
        EXPECT_EQ(imgsvc::pictureSize(reader), QSize(480, 640));
        EXPECT_EQ(imgsvc::orientationOf(reader), 1);
        EXPECT_EQ(imgsvc::exifSummary(reader), orient ? QStringLiteral("Apple iPhone 13") : QString());
        QImage out;
        ASSERT_EQ(imgsvc::readPicture(reader, &out), imgsvc::Ok);
        EXPECT_EQ(out.size(), QSize(480, 640));
        EXPECT_EQ(exiffix::corners(out), "br-g");
        EXPECT_EQ(out.format(), QImage::Format_RGB32);
    }
}

TEST_F(HeifTest, ThumbnailsComeFromTheThumbnailTheFileCarriesWhenItCoversTheBox) {
    heiffix::Options o;
    o.thumbnailSide = 320;
    const QString file =
        write(QStringLiteral("big.heic"), heiffix::encode(exiffix::cornerPicture(1600, 1200), o));
    struct Case {
        int boxW, boxH;
        bool fromThumbnail;
    };
    for (const Case c : {Case{200, 150, true}, Case{320, 240, true}, Case{640, 480, false}}) {
        const quint64 before = heifdecode::thumbnailCount();
        const ThumbnailResult r = decodeThumbnail(file, c.boxW, c.boxH, 0xff000000);
        ASSERT_TRUE(r.ok) << c.boxW;
        EXPECT_EQ(r.thumb.size(), QSize(c.boxW, c.boxH));
        EXPECT_EQ(QSize(r.fullWidth, r.fullHeight), QSize(1600, 1200));
        EXPECT_EQ(exiffix::corners(r.thumb), "rgb-");
        EXPECT_EQ(heifdecode::thumbnailCount() - before, c.fromThumbnail ? 1u : 0u) << c.boxW;
    }
}

TEST_F(HeifTest, HeicIsAPictureOnlyWithTheSecondSetting) {
    const QString file = write(QStringLiteral("a.heic"), heiffix::encode(exiffix::cornerPicture(64, 48)));
    EXPECT_EQ(imgsvc::openPicture(file).status, imgsvc::Ok);
    imgsvc::setReading({});
    EXPECT_EQ(imgsvc::openPicture(file).status, imgsvc::UnknownImageFormat);
    EXPECT_FALSE(decodeThumbnail(file, 200, 150, 0).ok);
}

TEST_F(HeifTest, DamagedAndHostileHeicsAreRefused) {
    const QByteArray good = heiffix::encode(exiffix::cornerPicture(256, 192));
    ASSERT_FALSE(good.isEmpty());
    QByteArray scrambled = good;
    for (qsizetype i = good.size() / 2; i < good.size(); i += 7)
        scrambled[i] = char(scrambled[i] ^ 0x5a);
    // The boxes say a picture of 60000 x 60000 (the 'ispe' property) : refused before any decode.
    QByteArray huge = good;
    const qsizetype ispe = huge.indexOf("ispe");
    ASSERT_GT(ispe, 0);
    for (int k = 0; k < 2; ++k) {
        const qsizetype at = ispe + 8 + 4 * k;
        huge[at] = 0;
        huge[at + 1] = 0;
        huge[at + 2] = char(0xea);
        huge[at + 3] = char(0x60);
    }
    const std::pair<const char*, QByteArray> cases[] = {
        {"cut in the boxes", good.left(200)},
        {"cut in the picture data", good.left(good.size() - good.size() / 3)},
        {"scrambled picture data", scrambled},
        {"claims 60000 x 60000", huge},
        {"a header alone", good.left(32)},
    };
    for (const auto& [name, bytes] : cases) {
        const QString file = write(QStringLiteral("bad.heic"), bytes);
        const imgsvc::Picture p = imgsvc::openPicture(file);
        EXPECT_EQ(p.image.isNull(), p.status != imgsvc::Ok) << name;
        // A picture may come out of damaged data (libheif fills what it cannot decode); never a crash, and
        // never a picture of the claimed size.
        if (p.status == imgsvc::Ok) EXPECT_LE(qint64(p.image.width()) * p.image.height(), 256 * 192) << name;
        const ThumbnailResult t = decodeThumbnail(file, 200, 150, 0);
        EXPECT_EQ(t.ok, !t.thumb.isNull()) << name;
    }
    EXPECT_NE(imgsvc::openPicture(write(QStringLiteral("huge.heic"), huge)).status, imgsvc::Ok);
    EXPECT_NE(imgsvc::openPicture(write(QStringLiteral("cut.heic"), good.left(200))).status, imgsvc::Ok);
}

} // namespace
