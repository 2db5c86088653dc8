#include "imaging/ImageServices.h"

#include "support/PictureFixtures.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>

#include <cgif.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>

using namespace imgsvc;

namespace {

class ImageServices : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startup(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

QImage quadrants(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, QColor(220, 30, 30));
    p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(30, 200, 40));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(30, 40, 210));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(240, 240, 240));
    return img;
}

} // namespace

TEST_F(ImageServices, StatusNamesFollowTheEnumeration) {
    const std::pair<int, const char*> cases[] = {
        {Ok, "Ok"},
        {GenericError, "GenericError"},
        {OutOfMemory, "OutOfMemory"},
        {Win32Error, "Win32Error"},
        {FileNotFound, "FileNotFound"},
        {AccessDenied, "AccessDenied"},
        {UnknownImageFormat, "UnknownImageFormat"},
        {UnsupportedGdiplusVersion, "UnsupportedGdiplusVersion"},
        {PropertyNotSupported, "PropertyNotSupported"},
        {21, "21"},
        {-1, "-1"},
    };
    for (const auto& [status, name] : cases)
        EXPECT_EQ(statusName(status), QString::fromLatin1(name)) << status;
}

TEST_F(ImageServices, StartupAllowsLargePhotosButNotAbsurdOnes) {
    startup();
    startup();
    EXPECT_EQ(QImageReader::allocationLimit(), 1024);
    EXPECT_TRUE(fitsAllocation(12000, 9000)); // 108 megapixels
    EXPECT_FALSE(fitsAllocation(100000, 100000));
    EXPECT_FALSE(fitsAllocation(65535, 65535));
    EXPECT_FALSE(fitsAllocation(0, 10));
}

TEST_F(ImageServices, EveryFormatOpensWithItsPixels) {
    const QImage source = quadrants(64, 48);
    struct Case {
        const char* file;
        const char* writerFormat; // null: our own GIF encoder
        int tolerance;
    };
    const Case cases[] = {
        {"a.jpg", "jpeg", 12}, {"b.JPEG", "jpeg", 12}, {"c.png", "png", 0},
        {"d.bmp", "bmp", 0},   {"e.tif", "tiff", 0},   {"f.gif", nullptr, 8},
    };
    for (const Case& c : cases) {
        const QString file = path(c.file);
        if (c.writerFormat) {
            QImageWriter writer(file, c.writerFormat);
            ASSERT_TRUE(writer.write(source)) << c.file;
        } else {
            ASSERT_EQ(saveToFile(source, file, "gif"), Ok);
        }
        const Picture pic = openPicture(file);
        ASSERT_EQ(pic.status, Ok) << c.file;
        EXPECT_EQ(pic.width(), 64) << c.file;
        EXPECT_EQ(pic.height(), 48) << c.file;
        for (const QPoint at : {QPoint(5, 5), QPoint(58, 5), QPoint(5, 42), QPoint(58, 42)}) {
            EXPECT_TRUE(near(readPixel(pic.image, at.x(), at.y()), source.pixel(at), c.tolerance))
                << c.file << " at " << at.x() << "," << at.y() << " got " << std::hex
                << readPixel(pic.image, at.x(), at.y());
        }
    }
}

TEST_F(ImageServices, HandMadeGifAndFirstFrameOfAnAnimation) {
    testsupport::writeBytes(path("pixel.gif"), fixtures::transparentPixelGif());
    const Picture pixel = openPicture(path("pixel.gif"));
    ASSERT_EQ(pixel.status, Ok);
    EXPECT_EQ(pixel.image.size(), QSize(1, 1));
    EXPECT_EQ(qAlpha(readPixel(pixel.image, 0, 0)), 0);

    // Two frames, red then blue: only the first may show.
    uint8_t palette[] = {255, 0, 0, 0, 0, 255};
    CGIF_Config config{};
    config.pGlobalPalette = palette;
    config.numGlobalPaletteEntries = 2;
    config.width = 8;
    config.height = 6;
    config.attrFlags = CGIF_ATTR_IS_ANIMATED;
    const QByteArray file = path("anim.gif").toLocal8Bit();
    config.path = file.constData();
    CGIF* gif = cgif_newgif(&config);
    ASSERT_NE(gif, nullptr);
    for (uint8_t index : {uint8_t(0), uint8_t(1)}) {
        std::vector<uint8_t> pixels(8 * 6, index);
        CGIF_FrameConfig frame{};
        frame.pImageData = pixels.data();
        frame.delay = 10;
        ASSERT_EQ(cgif_addframe(gif, &frame), CGIF_OK);
    }
    ASSERT_EQ(cgif_close(gif), CGIF_OK);
    const Picture anim = openPicture(path("anim.gif"));
    ASSERT_EQ(anim.status, Ok);
    EXPECT_EQ(anim.image.size(), QSize(8, 6));
    EXPECT_EQ(readPixel(anim.image, 4, 3), qRgb(255, 0, 0));
}

TEST_F(ImageServices, ContentDecidesTheFormatNotTheName) {
    QImageWriter writer(path("really-a-png.jpg"), "png");
    ASSERT_TRUE(writer.write(quadrants(20, 10)));
    const Picture pic = openPicture(path("really-a-png.jpg"));
    ASSERT_EQ(pic.status, Ok);
    EXPECT_EQ(readPixel(pic.image, 2, 2), qRgb(220, 30, 30));
}

TEST_F(ImageServices, EmbeddedColourProfileIsIgnored) {
    const QImage source = quadrants(16, 16);
    QImage tagged = source;
    tagged.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    QImageWriter writer(path("adobe.png"), "png");
    ASSERT_TRUE(writer.write(tagged));
    ASSERT_TRUE(QImageReader(path("adobe.png")).read().colorSpace().isValid()); // the profile is in the file
    const Picture pic = openPicture(path("adobe.png"));
    ASSERT_EQ(pic.status, Ok);
    EXPECT_FALSE(pic.image.colorSpace().isValid());
    EXPECT_EQ(readPixel(pic.image, 1, 1), source.pixel(1, 1));
    EXPECT_EQ(readPixel(pic.image, 14, 14), source.pixel(14, 14));
}

TEST_F(ImageServices, DamagedAndAbsurdFilesFailWithoutCrashing) {
    const QByteArray jpeg = fixtures::encoded(quadrants(64, 64), "jpeg");
    const QByteArray png = fixtures::encoded(quadrants(64, 64), "png");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"zero.jpg", QByteArray()},
        {"truncated-header.jpg", jpeg.left(20)},
        {"truncated-header.png", png.left(30)},
        {"random.jpg", fixtures::randomBytes(4096, 7)},
        {"text.png", QByteArray("this is not a picture\n")},
        {"huge.png", fixtures::pngClaiming(100000, 100000)},
        {"huge.bmp", fixtures::bmpClaiming(100000, 100000)},
        {"huge.gif", fixtures::gifClaiming(65535, 65535)},
        {"huge.tif", fixtures::tiffClaiming(100000, 100000)},
        {"negative.bmp", fixtures::bmpClaiming(-5, 0)},
        {"zero-size.png", fixtures::pngClaiming(0, 0)},
    };
    for (const Case& c : cases) {
        testsupport::writeBytes(path(c.name), c.bytes);
        const Picture pic = openPicture(path(c.name));
        EXPECT_NE(pic.status, Ok) << c.name;
        EXPECT_TRUE(pic.image.isNull()) << c.name;
        EXPECT_EQ(pic.width(), 0) << c.name;
        EXPECT_EQ(pic.height(), 0) << c.name;
    }
    EXPECT_EQ(openPicture(path("random.jpg")).status, UnknownImageFormat);
    EXPECT_EQ(openPicture(path("huge.png")).status, OutOfMemory);
    // Within the memory limit, but more pixel data than a full-size decode gets through in a few seconds.
    testsupport::writeBytes(path("slow.png"), fixtures::pngClaiming(10000, 10100, 8, 2));
    EXPECT_EQ(openPicture(path("slow.png")).status, OutOfMemory);
    testsupport::writeBytes(path("big.png"), fixtures::pngClaiming(10000, 10000, 8, 2));
    const int big = openPicture(path("big.png")).status;
    EXPECT_NE(big, OutOfMemory); // 100 megapixels are tried (and this scrap of data then fails)
    EXPECT_NE(big, Ok);
    EXPECT_EQ(openPicture(path("missing.jpg")).status, FileNotFound);
    EXPECT_NE(openPicture(dir.path()).status, Ok);
    // A named pipe must be refused, not opened and waited on.
    ASSERT_EQ(mkfifo(QFile::encodeName(path("pipe.jpg")).constData(), 0600), 0);
    EXPECT_EQ(openPicture(path("pipe.jpg")).status, AccessDenied);
}

TEST_F(ImageServices, TopDownBmpOpensUpright) {
    testsupport::writeBytes(path("topdown.bmp"), fixtures::topDownBmp());
    const Picture pic = openPicture(path("topdown.bmp"));
    ASSERT_EQ(pic.status, Ok);
    ASSERT_EQ(pic.image.size(), QSize(2, 2));
    EXPECT_EQ(readPixel(pic.image, 0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(readPixel(pic.image, 1, 0), qRgb(0, 0, 255));
    EXPECT_EQ(readPixel(pic.image, 0, 1), qRgb(0, 255, 0));
}

TEST_F(ImageServices, TranslucentPixelsReadBackUnpremultiplied) {
    QImage img(4, 2, QImage::Format_ARGB32);
    img.fill(qRgba(250, 100, 0, 128));
    img.setPixel(0, 0, qRgba(10, 20, 30, 255));
    QImageWriter writer(path("translucent.png"), "png");
    ASSERT_TRUE(writer.write(img));
    const Picture pic = openPicture(path("translucent.png"));
    ASSERT_EQ(pic.status, Ok);
    EXPECT_TRUE(pic.image.hasAlphaChannel());
    EXPECT_EQ(readPixel(pic.image, 0, 0), qRgba(10, 20, 30, 255));
    EXPECT_TRUE(near(readPixel(pic.image, 3, 1), qRgba(250, 100, 0, 128), 2))
        << std::hex << readPixel(pic.image, 3, 1);
}

TEST_F(ImageServices, NewBitmapIsTransparentArgb) {
    const QImage bmp = newBitmap(10, 5);
    ASSERT_FALSE(bmp.isNull());
    EXPECT_EQ(bmp.size(), QSize(10, 5));
    EXPECT_TRUE(bmp.hasAlphaChannel());
    EXPECT_EQ(bmp.depth(), 32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(readPixel(bmp, x, y), 0u);
    EXPECT_TRUE(newBitmap(0, 5).isNull());
    EXPECT_TRUE(newBitmap(-3, 5).isNull());
    EXPECT_TRUE(newBitmap(100000, 100000).isNull());
}

TEST_F(ImageServices, RotateCodesMoveTheMarkedCorner) {
    // 3 x 2, top-left red.
    QImage base(3, 2, QImage::Format_RGB32);
    base.fill(Qt::white);
    base.setPixel(0, 0, qRgb(255, 0, 0));
    struct Case {
        int code;
        QSize size;
        QPoint red;
    };
    const Case cases[] = {
        {1, {2, 3}, {1, 0}}, // clockwise: top-left goes to top-right
        {3, {2, 3}, {0, 2}}, // anticlockwise: top-left goes to bottom-left
        {4, {3, 2}, {2, 0}},
        {6, {3, 2}, {0, 1}},
    };
    for (const Case& c : cases) {
        QImage img = base;
        ASSERT_TRUE(rotateFlip(img, c.code)) << c.code;
        ASSERT_EQ(img.size(), c.size) << c.code;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                EXPECT_EQ(readPixel(img, x, y), QPoint(x, y) == c.red ? qRgb(255, 0, 0) : qRgb(255, 255, 255))
                    << "code " << c.code << " at " << x << "," << y;
    }
    for (int bad : {0, 2, 5, 7, 8, -1}) {
        QImage img = base;
        EXPECT_FALSE(rotateFlip(img, bad)) << bad;
        EXPECT_EQ(img, base) << bad;
    }
    QImage empty;
    EXPECT_FALSE(rotateFlip(empty, 1));
}

TEST_F(ImageServices, FourLeftTurnsAndTwoFlipsRestore) {
    const QImage base = testsupport::makePicture(7, 4);
    QImage img = base;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(rotateFlip(img, 3));
    EXPECT_EQ(img, base);
    ASSERT_TRUE(rotateFlip(img, 6));
    EXPECT_NE(img, base);
    ASSERT_TRUE(rotateFlip(img, 6));
    EXPECT_EQ(img, base);
}

TEST_F(ImageServices, ReadPixelIsArgbWithRedHigh) {
    QImage img(2, 1, QImage::Format_ARGB32);
    img.setPixel(0, 0, qRgba(0x12, 0x34, 0x56, 0x78));
    img.setPixel(1, 0, qRgba(0xff, 0, 0, 0xff));
    EXPECT_EQ(readPixel(img, 0, 0), 0x78123456u);
    EXPECT_EQ(readPixel(img, 1, 0), 0xffff0000u);
    EXPECT_EQ(readPixel(img, 2, 0), 0u);
    EXPECT_EQ(readPixel(img, -1, 0), 0u);
}

TEST_F(ImageServices, ColourMatrixTable) {
    QImage img(2, 1, QImage::Format_ARGB32);
    img.setPixel(0, 0, qRgba(200, 100, 50, 255));
    img.setPixel(1, 0, qRgba(10, 20, 30, 128));

    ColorMatrix identity = identityMatrix();
    ColorMatrix negative{};
    negative[0][0] = negative[1][1] = negative[2][2] = -1;
    negative[3][3] = 1;
    negative[4][0] = negative[4][1] = negative[4][2] = 1;
    negative[4][4] = 1;
    ColorMatrix grey{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            grey[i][j] = 0.333f;
    grey[3][3] = grey[4][4] = 1;
    ColorMatrix doubled = identityMatrix(); // red doubled, green shifted down by a whole unit, alpha halved
    doubled[0][0] = 2;
    doubled[4][1] = -1;
    doubled[3][3] = 0.5f;
    ColorMatrix swapRedBlue{};
    swapRedBlue[0][2] = swapRedBlue[2][0] = swapRedBlue[1][1] = swapRedBlue[3][3] = swapRedBlue[4][4] = 1;

    struct Case {
        const char* name;
        ColorMatrix m;
        QRgb first, second;
    };
    const Case cases[] = {
        {"identity", identity, qRgba(200, 100, 50, 255), qRgba(10, 20, 30, 128)},
        {"negative", negative, qRgba(55, 155, 205, 255), qRgba(245, 235, 225, 128)},
        {"grey", grey, qRgba(117, 117, 117, 255), qRgba(20, 20, 20, 128)}, // 350 * 0.333 = 116.55
        {"clamped", doubled, qRgba(255, 0, 50, 128), qRgba(20, 0, 30, 64)},
        {"swap", swapRedBlue, qRgba(50, 100, 200, 255), qRgba(30, 20, 10, 128)},
    };
    for (const Case& c : cases) {
        const QImage out = applyColorMatrix(img, c.m);
        ASSERT_EQ(out.format(), QImage::Format_ARGB32) << c.name;
        ASSERT_EQ(out.size(), img.size()) << c.name;
        EXPECT_EQ(readPixel(out, 0, 0), c.first) << c.name << std::hex << " got " << readPixel(out, 0, 0);
        EXPECT_EQ(readPixel(out, 1, 0), c.second) << c.name << std::hex << " got " << readPixel(out, 1, 0);
    }
    const QImage photo = testsupport::makePicture(40, 30);
    EXPECT_EQ(applyColorMatrix(applyColorMatrix(photo, negative), negative),
              photo.convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(applyColorMatrix(QImage(), identity).isNull());
}

TEST_F(ImageServices, SolidFillSetsExactArgbInsideTheRectangle) {
    QImage img = newBitmap(6, 6);
    solidFill(img, 0x80ff0000, QRect(-2, -2, 5, 4)); // partly outside
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(readPixel(img, x, y), (x < 3 && y < 2) ? 0x80ff0000u : 0u) << x << "," << y;
}

TEST_F(ImageServices, LowQualityDrawIsNearestNeighbour) {
    QImage pic(2, 1, QImage::Format_RGB32);
    pic.setPixel(0, 0, qRgb(255, 0, 0));
    pic.setPixel(1, 0, qRgb(0, 0, 255));
    QImage surface(6, 2, QImage::Format_RGB32);
    surface.fill(Qt::black);
    {
        QPainter p(&surface);
        drawPicture(p, pic, QRect(1, 0, 4, 2), LowQuality, SourceCopy);
    }
    const QRgb row[] = {qRgb(0, 0, 0),   qRgb(255, 0, 0), qRgb(255, 0, 0),
                        qRgb(0, 0, 255), qRgb(0, 0, 255), qRgb(0, 0, 0)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(readPixel(surface, x, y), row[x]) << x << "," << y;
}

TEST_F(ImageServices, HighQualityReductionAveragesInsteadOfSkipping) {
    // A one-pixel checkerboard reduced tenfold must come out mid grey, not black or white.
    QImage board(100, 100, QImage::Format_RGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            board.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    for (int mode : {HighQuality, HighQualityBicubic}) {
        QImage surface(10, 10, QImage::Format_RGB32);
        surface.fill(Qt::red);
        {
            QPainter p(&surface);
            drawPicture(p, board, QRect(0, 0, 10, 10), mode, SourceCopy);
        }
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const QRgb px = readPixel(surface, x, y);
                ASSERT_NEAR(qRed(px), 128, 12) << mode << " " << x << "," << y;
                ASSERT_EQ(qRed(px), qBlue(px)) << mode;
            }
    }
}

TEST_F(ImageServices, DrawingPartlyOutsideTheSurfaceKeepsTheMapping) {
    const QImage pic = quadrants(10, 10);
    QImage surface(8, 8, QImage::Format_RGB32);
    surface.fill(Qt::black);
    {
        QPainter p(&surface);
        // Scaled 2x with the top-left 6 x 6 target pixels off the surface.
        drawPicture(p, pic, QRect(-6, -6, 20, 20), LowQuality, SourceCopy);
    }
    EXPECT_EQ(readPixel(surface, 0, 0), qRgb(220, 30, 30));   // source (3,3)
    EXPECT_EQ(readPixel(surface, 7, 7), qRgb(240, 240, 240)); // source (6,6)
    EXPECT_EQ(readPixel(surface, 7, 0), qRgb(30, 200, 40));
}

TEST_F(ImageServices, CompositingCopiesOrBlends) {
    QImage half(1, 1, QImage::Format_ARGB32);
    half.setPixel(0, 0, qRgba(255, 0, 0, 128));
    QImage copySurface = newBitmap(1, 1);
    solidFill(copySurface, 0xff0000ff, QRect(0, 0, 1, 1));
    QImage overSurface = copySurface;
    {
        QPainter p(&copySurface);
        drawPicture(p, half, QRect(0, 0, 1, 1), HighQuality, SourceCopy);
    }
    {
        QPainter p(&overSurface);
        drawPicture(p, half, QRect(0, 0, 1, 1), HighQuality, SourceOver);
    }
    EXPECT_TRUE(near(readPixel(copySurface, 0, 0), qRgba(255, 0, 0, 128), 2));
    EXPECT_TRUE(near(readPixel(overSurface, 0, 0), qRgba(128, 0, 127, 255), 2));
}

TEST_F(ImageServices, EncoderForMime) {
    const std::pair<const char*, const char*> cases[] = {
        {"image/jpeg", "jpeg"}, {"image/bmp", "bmp"}, {"image/tiff", "tiff"},
        {"image/png", "png"},   {"image/gif", "gif"}, {"IMAGE/PNG", "png"},
        {"image/jpg", ""},      {"text/plain", ""},   {"", ""},
    };
    for (const auto& [mime, encoder] : cases)
        EXPECT_EQ(encoderForMime(mime), QString::fromLatin1(encoder)) << mime;
}

TEST_F(ImageServices, SaveInEveryTypeAndReadBack) {
    const QImage source = quadrants(90, 60);
    const std::pair<const char*, const char*> cases[] = {
        {"image/jpeg", "jpeg"}, {"image/bmp", "bmp"}, {"image/tiff", "tiff"},
        {"image/png", "png"},   {"image/gif", "gif"},
    };
    for (const auto& [mime, format] : cases) {
        const QString file = path(QString("out-%1.bin").arg(format));
        ASSERT_EQ(saveToFile(source, file, encoderForMime(mime)), Ok) << mime;
        EXPECT_EQ(QImageReader::imageFormat(file), QByteArray(format)) << mime;
        QImageReader reader(file);
        reader.setDecideFormatFromContent(true);
        const QImage back = reader.read();
        ASSERT_FALSE(back.isNull()) << mime << " " << reader.errorString().toStdString();
        EXPECT_EQ(back.size(), source.size()) << mime;
        EXPECT_TRUE(near(back.pixel(10, 10), source.pixel(10, 10), 12)) << mime;
        EXPECT_TRUE(near(back.pixel(80, 50), source.pixel(80, 50), 12)) << mime;
    }
}

TEST_F(ImageServices, GifIsQuantizedToARealPalette) {
    // Far more than 256 colours, so the palette must be chosen.
    const QImage source = testsupport::makePicture(256, 128, QColor(0, 0, 90));
    ASSERT_EQ(saveToFile(source, path("many.gif"), "gif"), Ok);
    const QImage back = QImageReader(path("many.gif")).read();
    ASSERT_FALSE(back.isNull());
    ASSERT_EQ(back.size(), source.size());
    QSet<QRgb> colours;
    double error = 0;
    for (int y = 0; y < back.height(); ++y)
        for (int x = 0; x < back.width(); ++x) {
            const QRgb a = back.pixel(x, y), b = source.pixel(x, y);
            colours.insert(a);
            error +=
                std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    EXPECT_LE(colours.size(), 256);
    EXPECT_GT(colours.size(), 64); // a real palette, not a handful of fixed colours
    EXPECT_LT(error / (back.width() * back.height() * 3), 4.0);
}

TEST_F(ImageServices, GifKeepsTransparencyAndSolidPictures) {
    QImage img = newBitmap(40, 20);
    solidFill(img, 0xff20a040, QRect(20, 0, 20, 20));
    solidFill(img, 0x40ffffff, QRect(0, 10, 20, 10)); // a quarter opaque: becomes transparent
    ASSERT_EQ(saveToFile(img, path("alpha.gif"), "gif"), Ok);
    const QImage back = QImageReader(path("alpha.gif")).read();
    ASSERT_EQ(back.size(), QSize(40, 20));
    EXPECT_EQ(qAlpha(back.pixel(5, 5)), 0);
    EXPECT_EQ(qAlpha(back.pixel(5, 15)), 0);
    EXPECT_TRUE(near(back.pixel(30, 10), 0xff20a040, 3));

    QImage solid(3, 2, QImage::Format_RGB32);
    solid.fill(qRgb(10, 20, 30));
    ASSERT_EQ(saveToFile(solid, path("solid.gif"), "gif"), Ok);
    const QImage solidBack = QImageReader(path("solid.gif")).read();
    ASSERT_EQ(solidBack.size(), QSize(3, 2));
    EXPECT_TRUE(near(solidBack.pixel(2, 1), qRgb(10, 20, 30), 2));

    // A palette whose size is no power of two.
    QImage three(3, 1, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200)};
    for (int x = 0; x < 3; ++x)
        three.setPixel(x, 0, colours[x]);
    ASSERT_EQ(saveToFile(three, path("three.gif"), "gif"), Ok);
    const QImage threeBack = QImageReader(path("three.gif")).read();
    ASSERT_EQ(threeBack.size(), QSize(3, 1));
    for (int x = 0; x < 3; ++x)
        EXPECT_TRUE(near(threeBack.pixel(x, 0), colours[x], 2)) << x;
}

TEST_F(ImageServices, JpegQualityChangesTheFile) {
    const QImage source = testsupport::makePicture(200, 150);
    ASSERT_EQ(saveToFile(source, path("q10.jpg"), "jpeg", 10), Ok);
    ASSERT_EQ(saveToFile(source, path("q95.jpg"), "jpeg", 95), Ok);
    EXPECT_LT(QFile(path("q10.jpg")).size() * 2, QFile(path("q95.jpg")).size());
}

TEST_F(ImageServices, SaveFailuresReportAndKeepTheOldFile) {
    const QImage source = quadrants(8, 8);
    EXPECT_EQ(saveToFile(source, path("x.png"), "webp"), InvalidParameter);
    EXPECT_EQ(saveToFile(QImage(), path("x.png"), "png"), InvalidParameter);
    EXPECT_FALSE(QFile::exists(path("x.png")));
    EXPECT_EQ(saveToFile(source, path("no/such/folder/x.png"), "png"), Win32Error);
    EXPECT_EQ(saveToFile(QImage(70000, 1, QImage::Format_RGB32), path("wide.gif"), "gif"), ValueOverflow);
    EXPECT_FALSE(QFile::exists(path("wide.gif")));

    testsupport::writeBytes(path("keep.png"), "old");
    ASSERT_EQ(saveToFile(source, path("keep.png"), "png"), Ok);
    EXPECT_EQ(openPicture(path("keep.png")).status, Ok);
}

TEST_F(ImageServices, JpegMemoryRoundTripIsBaseline) {
    const QImage source = quadrants(200, 150);
    const QByteArray bytes = jpegToMemory(source);
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(fixtures::jpegFrameMarker(bytes), 0xc0);
    const QImage back = jpegFromMemory(bytes);
    ASSERT_EQ(back.size(), QSize(200, 150));
    EXPECT_EQ(back.format(), QImage::Format_RGB32);
    EXPECT_TRUE(near(back.pixel(20, 20), source.pixel(20, 20), 8));
    EXPECT_TRUE(near(back.pixel(180, 130), source.pixel(180, 130), 8));

    // A transparent picture is coded as colour, not with an alpha channel nobody can read.
    QImage transparent = newBitmap(16, 16);
    solidFill(transparent, 0xff00ff00, QRect(0, 0, 8, 16));
    const QImage tBack = jpegFromMemory(jpegToMemory(transparent));
    ASSERT_EQ(tBack.size(), QSize(16, 16));
    EXPECT_TRUE(near(tBack.pixel(2, 8), qRgb(0, 255, 0), 12));

    EXPECT_TRUE(jpegToMemory(QImage()).isEmpty());

    // Full colour resolution: every component's sampling factors are 1 x 1 in the frame header, and colour
    // that changes from pixel to pixel survives (halved colour would leave it a blur of the two).
    const qsizetype sof = bytes.indexOf("\xFF\xC0");
    ASSERT_GE(sof, 0);
    ASSERT_EQ(quint8(bytes[sof + 9]), 3);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(quint8(bytes[sof + 11 + 3 * c]), 0x11) << "component " << c;
    QImage stripes(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            stripes.setPixel(x, y, (x + y) % 2 ? qRgb(230, 40, 30) : qRgb(20, 60, 220));
    const QImage stripesBack = jpegFromMemory(jpegToMemory(stripes));
    ASSERT_EQ(stripesBack.size(), stripes.size());
    EXPECT_LT(fixtures::difference(stripesBack, stripes).mean, 4.0);

    EXPECT_TRUE(jpegFromMemory(QByteArray()).isNull());
    EXPECT_TRUE(jpegFromMemory(bytes.left(40)).isNull());
    EXPECT_TRUE(jpegFromMemory(fixtures::randomBytes(500, 3)).isNull());
}

namespace {

// A picture file whose reads block while the test holds its gate, so a decode can be held half-way.
class GatedFile : public QFile {
public:
    using QFile::QFile;
    void arm() { armed_ = true; }
    void letThrough() { gate_.release(1000); }
    bool blocked() const { return blocked_.load(); }
    int readsSinceArmed() const { return reads_.load(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (armed_.load()) {
            ++reads_;
            blocked_ = true;
            gate_.acquire();
            gate_.release();
            blocked_ = false;
        }
        return QFile::readData(data, maxSize);
    }

private:
    std::atomic<bool> armed_{false}, blocked_{false};
    std::atomic<int> reads_{0};
    QSemaphore gate_;
};

// Pixels that do not compress, so the file is far larger than what the reader buffers.
void writeNoisePng(const QString& path, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    quint32 x = 12345;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int i = 0; i < w; ++i) {
            x = x * 1664525u + 1013904223u;
            line[i] = 0xff000000u | (x >> 8);
        }
    }
    ASSERT_TRUE(img.save(path));
}

} // namespace

TEST_F(ImageServices, ConcurrentDecodesOverTheMemoryLimitWaitForEachOther) {
    writeNoisePng(path("a.png"), 1000, 1000);
    writeNoisePng(path("b.png"), 1000, 1000);
    writeNoisePng(path("small.png"), 100, 100);
    GatedFile fileA(path("a.png")), fileB(path("b.png")), fileSmall(path("small.png"));
    QImageReader readerA, readerB, readerSmall;
    ASSERT_EQ(prepareReader(fileA, readerA), Ok);
    ASSERT_EQ(prepareReader(fileB, readerB), Ok);
    ASSERT_EQ(prepareReader(fileSmall, readerSmall), Ok);
    ASSERT_GT(fileA.size(), 1000000);
    // Either large decode fits the limit alone, both together do not; the small one fits beside one.
    const int limitMB = 6;
    const qint64 limit = qint64(limitMB) << 20;
    const qint64 cost = decodeCost(readerA);
    ASSERT_LE(cost, limit);
    ASSERT_GT(2 * cost, limit);
    ASSERT_LE(cost + decodeCost(readerSmall), limit);
    QImageReader::setAllocationLimit(limitMB);
    struct Restore {
        ~Restore() { startup(); }
    } restore;

    fileA.arm();
    fileB.arm();
    QImage a, b;
    std::atomic<int> statusA{-1}, statusB{-1};
    std::thread decodeA([&] { statusA = readPicture(readerA, &a); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return fileA.blocked(); }, 10000));
    std::thread decodeB([&] { statusB = readPicture(readerB, &b); });
    // B is held back before it reads anything while A holds its memory ...
    const bool held = testsupport::waitUntil([&] { return decodesWaitingForMemory() == 1; }, 10000);
    EXPECT_TRUE(held);
    EXPECT_EQ(fileB.readsSinceArmed(), 0);
    // ... while a decode that fits beside A goes on.
    QImage small;
    EXPECT_EQ(readPicture(readerSmall, &small), Ok);
    EXPECT_EQ(small.size(), QSize(100, 100));
    EXPECT_EQ(fileB.readsSinceArmed(), 0);
    // A ends and gives its memory back: B goes on.
    fileB.letThrough();
    fileA.letThrough();
    decodeA.join();
    decodeB.join();
    EXPECT_EQ(statusA.load(), Ok);
    EXPECT_EQ(statusB.load(), Ok);
    EXPECT_EQ(a.size(), QSize(1000, 1000));
    EXPECT_EQ(b.size(), QSize(1000, 1000));
    EXPECT_GT(fileB.readsSinceArmed(), 0);
    EXPECT_EQ(decodesWaitingForMemory(), 0);
}
