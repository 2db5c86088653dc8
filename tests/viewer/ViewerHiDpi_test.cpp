// The viewer on a screen scaled to 2: the bitmap is made at device pixels, so actual size shows one picture
// pixel per screen pixel, fit modes are sharp, and panning moves across device pixels.

#include "support/CatalogFixture.h"
#include "support/TestSupport.h"

#include "core/Config.h"
#include "imaging/ImageServices.h"
#include "viewer/Form2.h"
#include "viewer/MyView.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace {

// Before the application object exists (the test's main makes it).
const bool scaled = [] {
    setenv("QT_SCALE_FACTOR", "2", 1);
    return true;
}();

// Pixel-sized detail that any enlargement or smoothing would change.
QImage checkered(QSize size) {
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(x % 256, y % 256, 80));
    return img;
}

class ViewerHiDpiTest : public CatalogFixture {
protected:
    void SetUp() override {
        CatalogFixture::SetUp();
        ASSERT_TRUE(scaled);
        imgsvc::startup();
        Config->TS_FullScreen = false;
        Config->TS_Zoom = 3;
        Form2 = new TForm2;
        Form2->resize(500, 400);
    }
    void TearDown() override {
        delete Form2;
        Form2 = nullptr;
        CatalogFixture::TearDown();
    }
    bool whileOpen(const std::function<void()>& body) {
        bool ran = false;
        testsupport::whenModal([&](QWidget*) {
            ran = true;
            EXPECT_TRUE(QTest::qWaitForWindowExposed(Form2));
            EXPECT_TRUE(testsupport::waitUntil([] { return !Form2->pictureLoading(); }));
            body();
            if (Form2->isVisible()) Form2->close();
        });
        Form2->ShowPic(0, 0);
        return ran;
    }
};

} // namespace

TEST_F(ViewerHiDpiTest, ActualSizeIsOnePicturePixelPerScreenPixel) {
    const QImage picture = checkered({300, 200});
    ASSERT_TRUE(picture.save(pics + "check.png"));
    scanFolder(pics);
    EXPECT_TRUE(whileOpen([&] {
        TMyView* view = Form2->Image1;
        ASSERT_EQ(view->pixelRatio(), 2);
        const QSize device = view->size() * 2;
        EXPECT_EQ(view->deviceSize(), device);
        const QImage& bmp = view->bitmap();
        ASSERT_EQ(bmp.size(), device);
        EXPECT_EQ(bmp.devicePixelRatio(), 2);
        const QImage screen = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(screen.size(), device);
        const QPoint at((device.width() - 300 + 1) / 2, (device.height() - 200 + 1) / 2);
        EXPECT_TRUE(screen.copy(QRect(at, QSize(300, 200))) == picture);
        EXPECT_EQ(screen.pixel(at.x() - 1, at.y()), configColor(Config->TI_BC).rgb());
        // Fit: the bitmap is still made at device pixels, not enlarged by the screen.
        QTest::keyClick(Form2, Qt::Key_A);
        EXPECT_EQ(view->bitmap().size(), device);
        const QImage fitted = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(fitted == view->bitmap().convertToFormat(QImage::Format_RGB32));
    }));
}

TEST_F(ViewerHiDpiTest, PanningMovesAcrossTheDevicePixelBitmap) {
    ASSERT_TRUE(checkered({3000, 2000}).save(pics + "big.png"));
    scanFolder(pics);
    EXPECT_TRUE(whileOpen([&] {
        TMyView* view = Form2->Image1;
        ASSERT_EQ(view->bitmap().size(), QSize(3000, 2000));
        const auto mouse = [&](QEvent::Type type, QPoint pos, Qt::MouseButton b, Qt::MouseButtons bs) {
            QMouseEvent e(type, QPointF(pos), view->mapToGlobal(QPointF(pos)), b, bs, Qt::NoModifier);
            QApplication::sendEvent(view, &e);
        };
        mouse(QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, {150, 100}, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, {150, 100}, Qt::LeftButton, Qt::NoButton);
        // 50 logical pixels of pointer travel are 100 screen pixels: the picture follows the pointer.
        EXPECT_EQ(view->offset(), QPoint(100, 100));
        const QImage screen = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(screen == view->bitmap()
                                  .copy(QRect(QPoint(100, 100), view->deviceSize()))
                                  .convertToFormat(QImage::Format_RGB32));
        // Key scrolling stops at the bitmap's edge in device pixels.
        for (int i = 0; i < 40; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), i > 0);
            QApplication::sendEvent(Form2, &press);
        }
        EXPECT_EQ(view->offset().y(), 2000 - view->deviceSize().height());
    }));
}

TEST_F(ViewerHiDpiTest, TheWallpaperIsTheWholeScreenInDevicePixels) {
    ASSERT_TRUE(checkered({3000, 2000}).save(pics + "big.png"));
    scanFolder(pics);
    // Beside the settings file, in the data folder.
    const QString bmpPath = QFileInfo(Config->fileName()).absolutePath() + QStringLiteral("/DESKTOP.BMP");
    QFile::remove(bmpPath);
    const QByteArray oldDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", ""); // no desktop to hand it to: the bitmap is still written
    EXPECT_TRUE(whileOpen([&] {
        QTest::keyClick(Form2, Qt::Key_F);
        TMyView* view = Form2->Image1;
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return view->size() == Form2->screen()->geometry().size(); }));
        const QSize device = view->size() * 2;
        ASSERT_EQ(view->deviceSize(), device);
        QTest::keyClick(Form2, Qt::Key_Right);
        QTest::keyClick(Form2, Qt::Key_Down);
        const QImage visible = view->bitmap().copy(QRect(view->offset(), device));
        // The information box that follows is answered as soon as it shows.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
        answer.start(20);
        Form2->findChild<QAction*>("N32")->trigger();
        answer.stop();
        const imgsvc::Picture saved = imgsvc::openPicture(bmpPath);
        ASSERT_EQ(saved.status, imgsvc::Ok);
        EXPECT_EQ(saved.image.size(), device);
        EXPECT_TRUE(saved.image.convertToFormat(QImage::Format_RGB32) ==
                    visible.convertToFormat(QImage::Format_RGB32));
    }));
    qputenv("XDG_CURRENT_DESKTOP", oldDesktop);
}
