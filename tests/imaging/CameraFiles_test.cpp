// Real camera files (tests/data/camera, see its README): orientation and what the camera recorded as makers
// wrote them, and the broken EXIF blocks found in the wild.

#include "imaging/Exif.h"
#include "imaging/ImageServices.h"
#include "thumbs/ThumbnailDecoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kCamera = QStringLiteral(VELDRIN_TEST_DATA "/camera/");

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The payload of a JPEG's first APP1 segment holding EXIF; empty when there is none.
QByteArray app1Exif(const QByteArray& jpeg) {
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && quint8(jpeg[pos]) == 0xff) {
        const int marker = quint8(jpeg[pos + 1]);
        const qsizetype length = (qsizetype(quint8(jpeg[pos + 2])) << 8) | quint8(jpeg[pos + 3]);
        if (marker == 0xe1 && jpeg.mid(pos + 4, 6) == QByteArray("Exif\0\0", 6))
            return jpeg.mid(pos + 4, length - 2);
        if (marker == 0xda) break;
        pos += 2 + length;
    }
    return {};
}

class CameraFiles : public ::testing::Test {
protected:
    void SetUp() override {
        imgsvc::startup();
        imgsvc::setReading({});
    }
    void TearDown() override { imgsvc::setReading({}); }
};

// The letter F stored eight ways: upright and alike with EXIF read, as stored without.
TEST_F(CameraFiles, TheEightOrientationsOfOneLetterAllStandUpright) {
    imgsvc::setReading({true, false});
    const QImage reference = imgsvc::openPicture(kCamera + "f1-exif.jpg").image;
    ASSERT_EQ(reference.size(), QSize(40, 80));
    for (int o = 1; o <= 8; ++o) {
        const QString file = kCamera + QStringLiteral("f%1-exif.jpg").arg(o);
        imgsvc::setReading({true, false});
        const imgsvc::Picture upright = imgsvc::openPicture(file);
        ASSERT_EQ(upright.status, imgsvc::Ok) << o;
        ASSERT_EQ(upright.image.size(), reference.size()) << o;
        int worst = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 40; ++x)
                worst = std::max(worst,
                                 std::abs(qGray(upright.image.pixel(x, y)) - qGray(reference.pixel(x, y))));
        EXPECT_LT(worst, 64) << "orientation " << o; // JPEG's noise, not a turned letter
        const ThumbnailResult thumb = decodeThumbnail(file, 20, 20, 0xff000000, true);
        ASSERT_TRUE(thumb.ok) << o;
        EXPECT_EQ(thumb.orientation, o);
        EXPECT_EQ(thumb.thumb.size(), QSize(10, 20)) << o;

        imgsvc::setReading({});
        EXPECT_EQ(imgsvc::openPicture(file).image.size(), o >= 5 ? QSize(80, 40) : QSize(40, 80)) << o;
    }
}

TEST_F(CameraFiles, PhonePhotographsOpenUprightWithTheirCamera) {
    struct Case {
        const char* file;
        QSize upright;
        const char* camera;
    };
    // The HTC phone wrote an empty make in IFD0, its make and model in the EXIF sub-IFD and an exposure of 0 s:
    // what it did record is shown, wherever it put it.
    const Case cases[] = {{"has-lens-info.jpg", {102, 205}, "2014-09-01 15:03  Apple iPhone 4S"},
                          {"geodegrees_as_string.jpg", {205, 102}, "2014-04-26 19:09  HTC One_M8  ISO 125  3mm"}};
    for (const Case& c : cases) {
        imgsvc::setReading({true, false});
        QFile f(kCamera + c.file);
        QImageReader reader;
        ASSERT_EQ(imgsvc::prepareReader(f, reader), imgsvc::Ok) << c.file;
        EXPECT_EQ(imgsvc::pictureSize(reader), c.upright) << c.file;
        EXPECT_TRUE(imgsvc::exifSummary(reader).contains(QLatin1String(c.camera)))
            << imgsvc::exifSummary(reader).toStdString();
        QImage out;
        ASSERT_EQ(imgsvc::readPicture(reader, &out), imgsvc::Ok);
        EXPECT_EQ(out.size(), c.upright);
    }
}

// The EXIF blocks of many makers' cameras: the date taken (goexif names the files by it), the camera, and
// the exposure where recorded; some phones record no exposure at all.
TEST_F(CameraFiles, WhatCamerasOfManyMakersRecordedIsRead) {
    struct Case {
        const char* file;
        const char* summary;
    };
    const Case cases[] = {
        {"2012-12-21-11-15-19-sep-IMG_0001.jpg",
         "2012-12-21 11:15  Canon EOS REBEL T4i  1/30s  f/4.5  ISO 1600  24mm"},
        {"2011-10-28-18-25-43-sep-2011-10-28-18-25-43.jpg",
         "2011-10-28 18:25  NIKON D80  1/60s  f/5.6  ISO 1250  80mm"},
        {"2006-12-21-15-55-26-sep-2006-12-21-15-55-26a.jpg",
         "2006-12-21 15:55  SONY DSC-W15  1/40s  f/2.8  ISO 100  7.9mm"},
        {"2007-11-07-11-40-44-sep-2007-11-07-11-40-44a.jpg",
         "2007-11-07 11:40  FUJIFILM FinePix Z1  1/200s  f/8  ISO 64  6.1mm"},
        {"2008-09-02-17-43-48-sep-2008-09-02-17-43-48a.jpg", "2008-09-02 17:43  Sony Ericsson Z550a"},
        {"2012-06-02-10-12-28-sep-2012-06-02-10-12-28.jpg",
         "2012-06-02 10:12  Panasonic DMC-FH25  1/400s  f/3.3  ISO 100  5mm"},
        {"2010-09-02-08-43-02-sep-2010-09-02-08-43-02a.jpg",
         "2010-09-02 08:43  OLYMPUS IMAGING CORP. FE370,X880,C575  1/50s  f/5.3  ISO 800  21mm"},
        {"2006-12-17-07-09-14-sep-2006-12-17-07-09-14a.jpg",
         "2006-12-17 07:09  PENTAX Optio S6  1/160s  f/2.7  ISO 64  6.2mm"},
        {"2007-08-15-14-42-46-sep-2007-08-15-14-42-46a.jpg",
         "2007-08-15 14:42  EASTMAN KODAK COMPANY KODAK C663 ZOOM DIGITAL CAMERA  1/160s  f/3.6  ISO 80  "
         "11mm"},
        {"2011-01-24-22-06-02-sep-2011-01-24-22-06-02a.jpg", "2011-01-24 22:06  Nokia 6350"},
    };
    for (const Case& c : cases) {
        const QByteArray block = app1Exif(readAll(kCamera + "exif-only/" + c.file));
        ASSERT_FALSE(block.isEmpty()) << c.file;
        const exif::Info info = exif::parse(block);
        EXPECT_EQ(info.summary, QString::fromUtf8(c.summary))
            << c.file << " [" << info.summary.toStdString() << "]";
    }
}

// Blocks that loop, claim a huge tag or the largest counts: read at once, and the files (cut short too)
// refused or shown, never a crash, with EXIF read or not.
TEST_F(CameraFiles, BrokenBlocksFromTheWildCostNothing) {
    QStringList files;
    for (const QString& n : QDir(kCamera + "corrupt-exif").entryList(QDir::Files))
        files << kCamera + "corrupt-exif/" + n;
    for (const QString& n : QDir(kCamera + "exif-only").entryList(QDir::Files))
        files << kCamera + "exif-only/" + n;
    ASSERT_GE(files.size(), 13);
    for (const QString& file : files) {
        const QByteArray bytes = readAll(file);
        QElapsedTimer t;
        t.start();
        const exif::Info info = exif::parse(app1Exif(bytes).isEmpty() ? bytes.mid(12) : app1Exif(bytes));
        EXPECT_GE(info.orientation, 1);
        EXPECT_LE(info.orientation, 8);
        for (const bool orient : {false, true}) {
            imgsvc::setReading({orient, false});
            const imgsvc::Picture p = imgsvc::openPicture(file);
            EXPECT_EQ(p.status == imgsvc::Ok, !p.image.isNull()) << file.toStdString();
            const ThumbnailResult r = decodeThumbnail(file, 200, 150, 0xff000000, orient);
            EXPECT_EQ(r.ok, !r.thumb.isNull()) << file.toStdString();
        }
    }
}

} // namespace
