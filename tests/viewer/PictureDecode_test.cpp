// Decoding for the viewer: big JPEGs are decoded reduced to what the zoom mode shows, and the screen cannot
// tell the difference from a full decode.

#include "support/TestSupport.h"

#include "imaging/ImageServices.h"
#include "viewer/PictureDecode.h"
#include "viewer/ViewerRender.h"

#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Like a photograph: smooth gradients, some hard edges and a little grain.
QImage photoLike(QSize size) {
    QImage img = testsupport::makePicture(size.width(), size.height(), QColor(90, 140, 60));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(250, 240, 220), size.width() / 200.0));
    for (int i = 0; i < 6; ++i)
        p.drawEllipse(QPointF(size.width() * (i + 1) / 7.0, size.height() / 2.0), size.width() / 16.0,
                      size.height() / 5.0);
    p.end();
    quint32 seed = 7;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 29) - 4;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255), qBound(0, qBlue(c) + n, 255));
        }
    }
    return img;
}

struct Difference {
    int worst = 0;
    double mean = 0;
    double over16 = 0; // share of channel values off by more than 16
};

Difference compare(const QImage& a, const QImage& b) {
    Difference d;
    qint64 sum = 0, over = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            for (const int delta : {qRed(la[x]) - qRed(lb[x]), qGreen(la[x]) - qGreen(lb[x]),
                                    qBlue(la[x]) - qBlue(lb[x])}) {
                d.worst = std::max(d.worst, std::abs(delta));
                sum += std::abs(delta);
                over += std::abs(delta) > 16;
            }
        }
    }
    d.mean = double(sum) / (3.0 * a.width() * a.height());
    d.over16 = double(over) / (3.0 * a.width() * a.height());
    return d;
}

class PictureDecodeTest : public ::testing::Test {
protected:
    void SetUp() override { imgsvc::startup(); }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
};

} // namespace

TEST(PictureDecodeSizes, TheSmallestEighthThatStillCoversWhatIsShown) {
    const struct {
        QSize full, need, want;
    } cases[] = {
        {{4000, 3000}, {1440, 1080}, {1500, 1125}}, // full screen 1920 x 1080, fit height: 3/8
        {{4000, 3000}, {933, 700}, {1000, 750}},    // 1000 x 700 area: a quarter
        {{4000, 3000}, {1000, 750}, {1000, 750}},   // exactly a quarter still covers
        {{4000, 3000}, {1001, 750}, {1500, 1125}},  // one pixel more does not
        {{4000, 3000}, {3600, 2700}, {4000, 3000}}, // 7/8 is too small: full
        {{4000, 3000}, {4000, 3000}, {4000, 3000}}, // actual size
        {{4000, 3000}, {}, {4000, 3000}},           // nothing asked: full
        {{100, 100}, {10, 10}, {13, 13}},           // libjpeg rounds up
        {{4001, 3001}, {500, 300}, {501, 376}},
        {{600, 400}, {800, 533}, {600, 400}},       // enlarged on screen: never decoded larger
    };
    for (const auto& c : cases)
        EXPECT_EQ(viewdecode::decodeSizeFor(c.full, c.need), c.want)
            << c.full.width() << "x" << c.full.height() << " for " << c.need.width() << "x" << c.need.height();
}

TEST_F(PictureDecodeTest, AReducedDecodeLooksOnScreenLikeTheFullOne) {
    const QString jpg = path("photo.jpg");
    QImageWriter w(jpg);
    w.setQuality(92);
    ASSERT_TRUE(w.write(photoLike({2400, 1800})));
    const QImage full = imgsvc::openPicture(jpg).image;
    ASSERT_EQ(full.size(), QSize(2400, 1800));
    const struct {
        int zoom;
        QSize visible;
        QSize decoded;
    } cases[] = {
        {0, {1000, 700}, {1200, 900}}, // fit: 933 x 700 shown
        {0, {560, 420}, {600, 450}},   // a small window: a quarter
        {1, {700, 500}, {900, 675}},   // fit width: 700 x 525 shown
        {2, {900, 400}, {600, 450}},   // fit height: 533 x 400 shown
        {0, {1920, 1080}, {1500, 1125}}, // 1440 x 1080 shown: 5/8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " in " << c.visible.width() << "x"
                                        << c.visible.height());
        const viewrender::RenderKey key{c.zoom, c.visible, qRgb(10, 20, 30), 1};
        const viewdecode::Decoded d = viewdecode::decodeFor(jpg, key);
        EXPECT_EQ(d.fullSize, QSize(2400, 1800));
        EXPECT_EQ(d.image.size(), c.decoded);
        // The read-ahead charges its budget from the same plan the decode follows.
        EXPECT_EQ(viewdecode::planFor(d.fullSize, key).decoded, c.decoded);
        EXPECT_TRUE(d.reduced());
        const QImage shown = viewrender::renderBacking(d.image, key, d.fullSize);
        const QImage want = viewrender::renderBacking(full, key);
        ASSERT_EQ(shown.size(), want.size());
        const Difference diff = compare(shown, want);
        // Smooth areas agree within a level or two; only right at hard edges do libjpeg's reduced transform
        // and the area-averaging scaler differ by more (measured: at most 58, on under 1 % of the values).
        EXPECT_LE(diff.mean, 1.0);
        EXPECT_LT(diff.over16, 0.01);
        EXPECT_LE(diff.worst, 64);
    }
}

TEST_F(PictureDecodeTest, ModesShowingEveryPixelAndOtherFormatsGetTheWholePicture) {
    const QString jpg = path("a.jpg"), png = path("b.png");
    testsupport::writePicture(jpg, 1600, 1200);
    testsupport::writePicture(png, 1600, 1200);
    const viewrender::RenderKey actual{3, {800, 600}, 0, 1}, fit{0, {800, 600}, 0, 1};
    EXPECT_EQ(viewdecode::decodeFor(jpg, actual).image.size(), QSize(1600, 1200));
    EXPECT_FALSE(viewdecode::decodeFor(jpg, actual).reduced());
    EXPECT_EQ(viewdecode::decodeFor(jpg, fit).image.size(), QSize(800, 600));
    EXPECT_EQ(viewdecode::decodeFor(png, fit).image.size(), QSize(1600, 1200));
    EXPECT_EQ(viewdecode::decode(jpg).image.size(), QSize(1600, 1200));
    // Same pixels as the image services give for a full decode.
    EXPECT_TRUE(viewdecode::decode(jpg).image == imgsvc::openPicture(jpg).image);
    EXPECT_EQ(viewdecode::decodeFor(jpg, fit).image.format(), QImage::Format_RGB32);
}

TEST_F(PictureDecodeTest, DamagedAndMissingFilesGiveNothing) {
    testsupport::writeBytes(path("cut.jpg"), QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(40000, 'x'));
    testsupport::writeBytes(path("empty.jpg"), {});
    const viewrender::RenderKey fit{0, {300, 200}, 0, 1};
    for (const char* name : {"cut.jpg", "empty.jpg", "missing.jpg"}) {
        const viewdecode::Decoded d = viewdecode::decodeFor(path(name), fit);
        EXPECT_TRUE(d.image.isNull()) << name;
        EXPECT_FALSE(d.reduced()) << name;
    }
}
