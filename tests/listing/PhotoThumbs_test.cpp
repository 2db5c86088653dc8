// Thumbnails of phone photographs through the real scan and fill with the catalog: upright with EXIF read,
// with the camera's text in the `exif` column and the tile's hint; after the setting is switched, only the
// thumbnails that look different under it are made again from the picture.

#include "support/CatalogFixture.h"
#include "support/ExifFixtures.h"
#include "support/HeifFixtures.h"
#include "support/TestSupport.h"

#include "imaging/ImageServices.h"
#include "imaging/JpegEighth.h"
#include "thumbs/ThumbMark.h"

#include <map>

namespace {

struct Row {
    QString exif;
    QSize size;
    std::optional<int> mark;
};

class PhotoThumbs : public CatalogFixture {
protected:
    void SetUp() override {
        CatalogFixture::SetUp();
        imgsvc::startup();
    }
    void TearDown() override {
        imgsvc::setReading({});
        CatalogFixture::TearDown();
    }
    // A 1600 x 1200 photograph (noise over grey, so that its file is large enough for a catalog row) with
    // the corner colours of exiffix::cornerPicture.
    void photo(const QString& name, int orientation) {
        QImage img = exiffix::cornerPicture(1600, 1200);
        quint32 seed = 99;
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int d = int(seed >> 28) - 8;
                line[x] = qRgb(qBound(0, qRed(line[x]) + d, 255), qBound(0, qGreen(line[x]) + d, 255),
                               qBound(0, qBlue(line[x]) + d, 255));
            }
        }
        QByteArray bytes = fixtures::encoded(img, "jpeg");
        if (orientation > 0) {
            exiffix::Fields f;
            f.orientation = orientation;
            f.make = "Apple";
            f.model = "iPhone 12";
            f.iso = 32;
            bytes = exiffix::jpegWithExif(bytes, exiffix::tiffBlock(f));
        }
        ASSERT_GT(bytes.size(), folderscan::kRowMinSize);
        testsupport::writeBytes(pics + name, bytes);
    }
    void visit(bool exif) {
        Config->TSYS_EXIF = exif;
        imgsvc::setReading({exif, false});
        scanFolder(pics);
        fillAll();
    }
    std::map<QString, Row> rows() {
        std::map<QString, Row> out;
        SqliteTable t = db->GetTable(QStringLiteral("select name, exif, width, height, image from %1")
                                         .arg(catalogsql::sizeTableName(Config->TI_W, Config->TI_H)));
        for (t.MoveFirst(); !t.Eof(); t.Next())
            out[t.FieldAsString(0)] = {t.FieldAsString(1),
                                       QSize(int(t.FieldAsInteger(2)), int(t.FieldAsInteger(3))),
                                       thumbmark::markOf(t.FieldAsBlob(4))};
        return out;
    }
    const TMyImage* tile(const QString& name) const {
        for (int i = 0; i < MyList->Count; ++i)
            if (MyList->ImageList[i]->ShortName == name) return MyList->ImageList[i];
        return nullptr;
    }
};

TEST_F(PhotoThumbs, TheSettingTurnsThumbnailsAndASwitchMakesAgainOnlyThoseItChanges) {
    photo("turned.jpg", 6);
    photo("upright.jpg", 1);
    photo("plain.jpg", 0);
    const QString camera = QStringLiteral("Apple iPhone 12  ISO 32");

    // Off, as before: every thumbnail as stored, no text, no mark.
    quint64 fromFile = jpegeighth::decodedCount();
    visit(false);
    EXPECT_EQ(jpegeighth::decodedCount() - fromFile, 3u);
    for (const auto& [name, row] : rows()) {
        EXPECT_EQ(row.exif, QString()) << name.toStdString();
        EXPECT_EQ(row.size, QSize(1600, 1200)) << name.toStdString();
        EXPECT_FALSE(row.mark.has_value()) << name.toStdString();
    }
    EXPECT_EQ(tile("turned.jpg")->HintText(), QString());

    // On: only the turned picture is decoded again; the others keep their thumbnails, now marked, and get
    // the camera's text.
    fromFile = jpegeighth::decodedCount();
    visit(true);
    EXPECT_EQ(jpegeighth::decodedCount() - fromFile, 1u);
    std::map<QString, Row> on = rows();
    EXPECT_EQ(on["turned.jpg"].size, QSize(1200, 1600));
    EXPECT_EQ(on["turned.jpg"].mark, 6);
    EXPECT_EQ(on["turned.jpg"].exif, camera);
    EXPECT_EQ(on["upright.jpg"].size, QSize(1600, 1200));
    EXPECT_EQ(on["upright.jpg"].mark, 1);
    EXPECT_EQ(on["upright.jpg"].exif, camera);
    EXPECT_EQ(on["plain.jpg"].mark, 1);
    EXPECT_EQ(on["plain.jpg"].exif, QString());
    EXPECT_EQ(tile("turned.jpg")->PicWidth, 1200);
    EXPECT_EQ(tile("turned.jpg")->PicHeight, 1600);
    EXPECT_EQ(tile("turned.jpg")->HintText(), QStringLiteral("turned.jpg\n") + camera);
    EXPECT_EQ(tile("plain.jpg")->HintText(), QString());

    // A second visit with the setting unchanged decodes nothing.
    fromFile = jpegeighth::decodedCount();
    visit(true);
    EXPECT_EQ(jpegeighth::decodedCount() - fromFile, 0u);
    EXPECT_EQ(tile("upright.jpg")->HintText(), QStringLiteral("upright.jpg\n") + camera);

    // Off again: only the turned one is made again, as stored.
    fromFile = jpegeighth::decodedCount();
    visit(false);
    EXPECT_EQ(jpegeighth::decodedCount() - fromFile, 1u);
    std::map<QString, Row> off = rows();
    EXPECT_EQ(off["turned.jpg"].size, QSize(1600, 1200));
    EXPECT_FALSE(off["turned.jpg"].mark.has_value());
    EXPECT_EQ(off["turned.jpg"].exif, QString());
    EXPECT_EQ(off["upright.jpg"].mark, 1);
    EXPECT_EQ(tile("turned.jpg")->PicWidth, 1600);
    EXPECT_EQ(tile("upright.jpg")->HintText(), QString());
}

// HEIC and WebP files are pictures of the folder only with the second setting, and then get thumbnails
// through the same fill (HEIC's own container turn applied) and catalog rows like the others.
TEST_F(PhotoThumbs, HeicAndWebpAreListedAndShownOnlyWithTheirSetting) {
    photo("a.jpg", 0);
    heiffix::Options o;
    o.orientation = 6;
    o.quality = 90;
    const QByteArray heic = heiffix::encode(exiffix::cornerPicture(1600, 1200), o);
    ASSERT_FALSE(heic.isEmpty());
    testsupport::writeBytes(pics + "IMG_0002.HEIC", heic);
    testsupport::writeBytes(pics + "c.webp", fixtures::encoded(exiffix::cornerPicture(640, 480), "webp"));
    imgsvc::setReading({});
    scanFolder(pics);
    fillAll();
    EXPECT_EQ(MyList->Count, 1);
    EXPECT_EQ(tile("IMG_0002.HEIC"), nullptr);

    imgsvc::setReading({false, true});
    scanFolder(pics);
    fillAll();
    ASSERT_EQ(MyList->Count, 3);
    const TMyImage* h = tile("IMG_0002.HEIC");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QSize(h->PicWidth, h->PicHeight), QSize(1200, 1600));
    const TMyImage* w = tile("c.webp");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(QSize(w->PicWidth, w->PicHeight), QSize(640, 480));
    // Rows for the files large enough to have one (the JPEG; the small HEIC and WebP have none).
    EXPECT_EQ(rows().size(), 1u + (heic.size() > folderscan::kRowMinSize ? 1u : 0u));
}

} // namespace
