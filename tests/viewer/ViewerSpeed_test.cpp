// Speed of the viewer on 4000 x 3000 photographs, measured, never asserted. Disabled in normal runs; run it
// on a real display (a virtual one will do):
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb
//       tests/ViewerSpeed_test --gtest_also_run_disabled_tests
//
// VELDRIN_TIMING_DIR keeps the photographs between runs. Each line gives the median and the worst of a
// series in milliseconds: from a key press being handed to the viewer until the new picture has been painted
// and sent to the display.

#include "support/CatalogFixture.h"
#include "support/TestSupport.h"

#include "core/Config.h"
#include "imaging/ImageServices.h"
#include "viewer/Form2.h"
#include "viewer/MyView.h"
#include "viewer/PictureDecode.h"
#include "viewer/TransitionPlans.h"
#include "viewer/ViewerRender.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kPhotos = 8;

// Smooth gradients under per-pixel noise: JPEG cannot squeeze them much, like real photographs.
void makePhoto(const QString& path, int n) {
    QImage img(4000, 3000, QImage::Format_RGB32);
    quint32 seed = 12345u + quint32(n);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 27) - 16;
            line[x] = qRgb(qBound(0, (x * 255 / 4000 + n * 37) % 256 + noise, 255),
                           qBound(0, (y * 255 / 3000 + n * 11) % 256 + noise, 255),
                           qBound(0, (x + y) * 255 / 7000 + noise, 255));
        }
    }
    QImageWriter w(path);
    w.setQuality(92);
    ASSERT_TRUE(w.write(img));
}

struct Series {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        std::printf("  %-44s median %7.1f ms   worst %7.1f ms   (%zu)\n", what, ms[ms.size() / 2], ms.back(),
                    ms.size());
        std::fflush(stdout);
    }
};

double msSince(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

// A key press handed to the viewer; it returns once the new picture has been painted and flushed.
double timeKey(int key) {
    QElapsedTimer t;
    t.start();
    QTest::keyPress(Form2, Qt::Key(key));
    // A picture not read ahead is decoded on a worker: the step ends when it is shown.
    while (Form2->pictureLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double ms = msSince(t);
    QTest::keyRelease(Form2, Qt::Key(key));
    return ms;
}

void idle(int ms) {
    testsupport::waitUntil([] { return false; }, ms);
}

class ViewerSpeed : public CatalogFixture {
protected:
    void SetUp() override {
        CatalogFixture::SetUp();
        imgsvc::startup();
        folder = qEnvironmentVariable("VELDRIN_TIMING_DIR", tmp.filePath(QStringLiteral("photos")));
        QDir().mkpath(folder);
        for (int n = 0; n < kPhotos; ++n) {
            const QString path = QStringLiteral("%1/photo%2.jpg").arg(folder).arg(n);
            if (!QFile::exists(path)) makePhoto(path, n);
            // Dated back: a file written moments ago is never read ahead.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
        }
        scanFolder(folder + QLatin1Char('/'));
        ASSERT_EQ(MyList->Count, kPhotos);
        Form2 = new TForm2;
    }
    void TearDown() override {
        delete Form2;
        Form2 = nullptr;
        CatalogFixture::TearDown();
    }
    void whileOpen(const std::function<void()>& body) {
        testsupport::whenModal([&](QWidget*) {
            idle(500);
            body();
            Form2->close();
        });
        Form2->ShowPic(0, 0);
    }
    // Makes the next picture's file look changed, so nothing read ahead for it can be used.
    void touchNext() {
        const QString path = MyList->ImageList[(Form2->PicIndex + 1) % MyList->Count]->FileName;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addSecs(++touches), QFileDevice::FileModificationTime);
    }
    void stepping(const char* label) {
        std::printf("%s, surface %dx%d:\n", label, Form2->Image1->width(), Form2->Image1->height());
        Series cold, warm, back, rapid;
        for (int i = 0; i < 6; ++i) {
            touchNext();
            cold.add(timeKey(Qt::Key_Space));
        }
        for (int i = 0; i < 6; ++i) {
            idle(1200);
            warm.add(timeKey(Qt::Key_Space));
        }
        for (int i = 0; i < 6; ++i) {
            idle(1200);
            timeKey(Qt::Key_Space);
            back.add(timeKey(Qt::Key_Backspace));
        }
        idle(1200);
        for (int i = 0; i < 12; ++i) {
            rapid.add(timeKey(Qt::Key_Space));
            idle(40); // a held key repeats about 25 times a second
        }
        cold.print("next, nothing read ahead (decode + render)");
        warm.print("next, read ahead while looking");
        back.print("back to the picture just left");
        rapid.print("next, key held down (a step every 40 ms)");
        const viewrender::RenderKey key{Config->TS_Zoom, Form2->Image1->deviceSize(),
                                        configColor(Config->TI_BC).rgb(), Form2->Image1->pixelRatio()};
        const viewdecode::Decoded d = viewdecode::decodeFor(Form2->MyImage->FileName, key);
        const QImage fresh = viewrender::renderBacking(d.image, key, d.fullSize);
        EXPECT_TRUE(Form2->Image1->bitmap() == fresh); // what is shown is the file, however it got there
    }

    QString folder;
    int touches = 0;
};

} // namespace

TEST_F(ViewerSpeed, DISABLED_PartsOfAStep) {
    const QString path = MyList->ImageList[0]->FileName;
    Series decode, render1280, render1920;
    QImage picture;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        picture = imgsvc::openPicture(path).image;
        decode.add(msSince(t));
    }
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        viewrender::renderBacking(picture, {0, QSize(1280, 800), 0xffffffff});
        render1280.add(msSince(t));
        t.restart();
        viewrender::renderBacking(picture, {0, QSize(1920, 1080), 0xffffffff});
        render1920.add(msSince(t));
    }
    std::printf("parts of a step, 4000x3000 JPEG:\n");
    decode.print("decode");
    render1280.print("render for 1280x800");
    render1920.print("render for 1920x1080");
}

TEST_F(ViewerSpeed, DISABLED_KeyToPictureWindowed) {
    Config->TS_FullScreen = false;
    Form2->resize(1280, 800);
    whileOpen([&] { stepping("windowed 1280x800"); });
}

TEST_F(ViewerSpeed, DISABLED_KeyToPictureFullScreen) {
    Config->TS_FullScreen = true;
    whileOpen([&] { stepping("full screen"); });
}

TEST_F(ViewerSpeed, DISABLED_TransitionsAndScrollingFullScreen) {
    Config->TS_FullScreen = true;
    Config->TS_SS = true;
    Config->TS_SP = 2;
    int number = 0;
    Form2->TransitionRandom = [&](int) { return number; };
    whileOpen([&] {
        std::printf("transitions, surface %dx%d, speed 2 (duration, pauses in it, frames):\n",
                    Form2->Image1->width(), Form2->Image1->height());
        for (number = 0; number < transitions::kTransitionCount; ++number) {
            idle(1200); // the next picture is read ahead meanwhile, as during a slideshow
            transitions::TransitionInput in;
            in.surface = in.newPicture = in.oldPicture = Form2->Image1->size();
            in.window = Form2->frameGeometry().size();
            in.speed = 2;
            const transitions::TransitionPlan plan = transitions::planTransition(number, in);
            QElapsedTimer t;
            t.start();
            Form2->Timer1Timer();
            const double ms = msSince(t);
            std::printf(
                "  %-10s %7.0f ms  pauses %5d ms  frames %4zu  -> %5.2f ms per frame beyond its pause\n",
                transitions::transitionName(number), ms, plan.totalPauseMs(), plan.frames.size(),
                (ms - plan.totalPauseMs()) / std::max<size_t>(1, plan.frames.size()));
        }
        Form2->Timer1->stop();
        QTest::keyClick(Form2, Qt::Key_O);
        Series scroll;
        for (int i = 0; i < 10; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), i > 0);
            QElapsedTimer t;
            t.start();
            QApplication::sendEvent(Form2, &press);
            scroll.add(msSince(t) / (3 * (i + 1) + 1));
        }
        std::printf("key scrolling at actual size:\n");
        scroll.print("one pixel step, painted and sent");
    });
}
