// The viewer while a picture is decoded: the decodes are held at gates the tests open, and the window must
// go on answering meanwhile, show the tile's thumbnail in the picture's place, take over a decode already
// running ahead, move on or close during a decode, and hold every operation back until the picture is there.

#include "support/TestSupport.h"
#include "support/ViewerFixture.h"

#include "core/Config.h"
#include "imaging/ImageServices.h"
#include "viewer/Form2.h"
#include "viewer/MyView.h"
#include "viewer/PictureDecode.h"
#include "viewer/ViewerRender.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutex>
#include <QPainter>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using testsupport::waitUntil;

namespace {

const QColor kRed(255, 0, 0), kBlue(0, 0, 255), kGreen(0, 160, 0), kYellow(255, 255, 0);

bool near(QRgb pixel, QColor c, int tolerance = 40) {
    return std::abs(qRed(pixel) - c.red()) <= tolerance && std::abs(qGreen(pixel) - c.green()) <= tolerance &&
           std::abs(qBlue(pixel) - c.blue()) <= tolerance;
}

const QImage& bmp() {
    return Form2->Image1->bitmap();
}

// What the surface shows.
QImage screen() {
    return Form2->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRgb background() {
    return configColor(Config->TI_BC).rgb();
}

void key(int k) {
    QTest::keyClick(Form2, Qt::Key(k));
}

// What the surface shows is the bitmap seen from the pan offset.
bool screenShowsBitmap() {
    const QImage shown = Form2->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage want = bmp()
                            .copy(QRect(Form2->Image1->offset(), Form2->Image1->size()))
                            .convertToFormat(QImage::Format_RGB32);
    return shown == want;
}

// Every decode of the viewer (the picture shown, the read-ahead, the whole picture) waits at the gate of its
// file until the test lets one through; the decodes of each file are counted. Gates still shut are opened
// after a long while, so that a viewer that waits for a decode on its own thread ends the test instead of
// hanging it.
class Gates {
public:
    Gates() : safety_([this] { openAllAfter(std::chrono::seconds(8)); }) {
        Form2->preload().setDecoder([this](const QString& path, const viewrender::RenderKey& key) {
            QSemaphore* gate;
            {
                QMutexLocker lock(&mutex_);
                ++started_[QFileInfo(path).fileName()];
                gate = gateOf(QFileInfo(path).fileName());
            }
            gate->acquire();
            return viewdecode::decodeFor(path, key);
        });
    }
    ~Gates() {
        {
            std::lock_guard lock(safetyMutex_);
            ended_ = true;
        }
        safetyWake_.notify_all();
        safety_.join();
        open(100);
        waitUntil([] { return Form2->preload().running() == 0; });
        Form2->preload().setDecoder({});
    }
    // Lets `n` decodes of the file through.
    void open(const QString& name, int n = 1) {
        QMutexLocker lock(&mutex_);
        gateOf(name)->release(n);
    }
    int started(const QString& name) {
        QMutexLocker lock(&mutex_);
        return started_[name];
    }

private:
    void open(int n) {
        QMutexLocker lock(&mutex_);
        opened_ = n;
        for (auto& [name, gate] : gates_)
            gate->release(n);
    }
    QSemaphore* gateOf(const QString& name) {
        auto& gate = gates_[name];
        if (!gate) gate = std::make_unique<QSemaphore>(opened_);
        return gate.get();
    }
    void openAllAfter(std::chrono::seconds wait) {
        std::unique_lock lock(safetyMutex_);
        if (!safetyWake_.wait_for(lock, wait, [this] { return ended_; })) open(100);
    }

    QMutex mutex_;
    std::map<QString, std::unique_ptr<QSemaphore>> gates_;
    std::map<QString, int> started_;
    int opened_ = 0;
    std::mutex safetyMutex_;
    std::condition_variable safetyWake_;
    bool ended_ = false;
    std::thread safety_;
};

class ViewerLoadingTest : public ViewerFixture {
protected:
    void SetUp() override {
        ViewerFixture::SetUp();
        Form2 = new TForm2;
        Form2->resize(1000, 700);
        // The slideshow ticks only when a test calls Timer1Timer.
        ASSERT_TRUE(QObject::disconnect(Form2->Timer1, &QTimer::timeout, Form2, &TForm2::Timer1Timer));
    }
    void TearDown() override {
        gates.reset();
        delete Form2;
        Form2 = nullptr;
        ViewerFixture::TearDown();
    }
    // Solid pictures of 400 x 200, dated back so that the read-ahead may use what it made; scanned and their
    // thumbnails made, as the grid has them when the viewer opens.
    void pictures(std::initializer_list<std::pair<const char*, QColor>> files) {
        for (const auto& [name, colour] : files) {
            QImage img(400, 200, QImage::Format_RGB32);
            img.fill(colour);
            ASSERT_TRUE(img.save(pics + name));
            QFile f(pics + name);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                      QFileDevice::FileModificationTime));
        }
        scanFolder(pics);
        fillAll();
        gates = std::make_unique<Gates>();
    }
    bool whileOpen(int index, const std::function<void()>& body, QElapsedTimer* opening = nullptr) {
        bool ran = false;
        testsupport::whenModal([&](QWidget*) {
            ran = true;
            EXPECT_TRUE(QTest::qWaitForWindowExposed(Form2));
            body();
            if (Form2->isVisible()) Form2->close();
        });
        if (opening) opening->start();
        Form2->ShowPic(0, index);
        return ran;
    }
    static bool pictureShown() {
        return waitUntil([] { return !Form2->Image.isNull(); });
    }
    std::unique_ptr<Gates> gates;
};

} // namespace

TEST_F(ViewerLoadingTest, TheThumbnailStandsInAtOnceTheWindowAnswersAndThePictureReplacesIt) {
    pictures({{"a.png", kBlue}, {"b.png", kRed}, {"c.png", kGreen}});
    EXPECT_TRUE(whileOpen(0, [&] {
        // Held at its gate: the stored thumbnail where the picture goes, as large (fit: 1000 x 500 at (0,
        // 100)), drawn straight onto the screen.
        EXPECT_TRUE(Form2->Image.isNull());
        EXPECT_TRUE(bmp().isNull());
        QImage shown = screen();
        ASSERT_EQ(shown.size(), QSize(1000, 700));
        EXPECT_TRUE(near(shown.pixel(500, 350), kBlue));
        EXPECT_TRUE(near(shown.pixel(5, 105), kBlue));
        EXPECT_EQ(shown.pixel(500, 90), background());
        EXPECT_EQ(shown.pixel(500, 610), background());

        // The window answers: a timer fires, a key is handled (fit height: the stand-in fills the surface).
        bool fired = false;
        QTimer::singleShot(1, [&] { fired = true; });
        EXPECT_TRUE(waitUntil([&] { return fired; }));
        key(Qt::Key_H);
        EXPECT_EQ(Config->TS_Zoom, 2);
        EXPECT_TRUE(near(screen().pixel(500, 20), kBlue));
        key(Qt::Key_A);
        EXPECT_EQ(screen().pixel(500, 90), background());
        EXPECT_TRUE(Form2->Image.isNull());
        EXPECT_EQ(gates->started("a.png"), 1);

        // Let through: the picture itself replaces it, as a render of it on the spot would show it.
        gates->open("a.png");
        ASSERT_TRUE(pictureShown());
        EXPECT_EQ(Form2->Image.size(), QSize(400, 200));
        EXPECT_TRUE(bmp() == viewrender::renderBacking(imgsvc::openPicture(pics + "a.png").image,
                                                       {0, QSize(1000, 700), background()}));
        EXPECT_TRUE(screenShowsBitmap());
        EXPECT_EQ(gates->started("a.png"), 1);
    }));
}

TEST_F(ViewerLoadingTest, ADecodeRunningAheadIsTakenOverNotStartedAgain) {
    pictures({{"a.png", kBlue}, {"b.png", kRed}, {"c.png", kGreen}});
    gates->open("a.png");
    EXPECT_TRUE(whileOpen(0, [&] {
        ASSERT_TRUE(pictureShown());
        // The neighbour is read ahead, and held.
        ASSERT_TRUE(waitUntil([&] { return gates->started("b.png") == 1; }));
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(5);
        key(Qt::Key_Space);
        EXPECT_EQ(Form2->PicIndex, 1);
        EXPECT_EQ(Form2->windowTitle(), pics + "b.png");
        EXPECT_TRUE(Form2->Image.isNull());
        EXPECT_TRUE(near(screen().pixel(500, 350), kRed)); // its thumbnail
        EXPECT_TRUE(waitUntil([&] { return ticks >= 3; }));
        EXPECT_TRUE(Form2->Image.isNull());
        gates->open("b.png");
        ASSERT_TRUE(pictureShown());
        EXPECT_TRUE(near(bmp().pixel(500, 350), kRed));
        EXPECT_EQ(gates->started("b.png"), 1); // decoded once
    }));
}

TEST_F(ViewerLoadingTest, AStepDuringTheDecodeMovesOnAndEscClosesDuringOne) {
    pictures({{"a.png", kBlue}, {"b.png", kRed}, {"c.png", kGreen}});
    EXPECT_TRUE(whileOpen(0, [&] {
        ASSERT_TRUE(waitUntil([&] { return gates->started("a.png") == 1; }));
        key(Qt::Key_Space); // a is still being decoded
        EXPECT_EQ(Form2->PicIndex, 1);
        EXPECT_TRUE(near(screen().pixel(500, 350), kRed));
        gates->open("b.png");
        ASSERT_TRUE(pictureShown());
        EXPECT_TRUE(near(Form2->Image.pixel(10, 10), kRed));
        // The decode left behind ends later (and so does the neighbour read ahead behind b): neither is
        // shown.
        gates->open("a.png", 2);
        ASSERT_TRUE(
            waitUntil([&] { return gates->started("c.png") == 1 && Form2->preload().running() == 1; }));
        ASSERT_TRUE(testsupport::drainEvents());
        EXPECT_EQ(Form2->PicIndex, 1);
        EXPECT_TRUE(near(Form2->Image.pixel(10, 10), kRed));
        EXPECT_TRUE(near(bmp().pixel(500, 350), kRed));

        key(Qt::Key_Space); // c: read ahead and held, or decoded now and held
        ASSERT_EQ(Form2->PicIndex, 2);
        EXPECT_TRUE(Form2->Image.isNull());
        key(Qt::Key_Escape);
        EXPECT_FALSE(Form2->isVisible());
    }));
    EXPECT_FALSE(Form2->isVisible());
    // Let through after the close, it changes nothing.
    gates->open("c.png", 2);
    ASSERT_TRUE(waitUntil([] { return Form2->preload().running() == 0; }));
    ASSERT_TRUE(testsupport::drainEvents());
    EXPECT_TRUE(Form2->Image.isNull());
    EXPECT_TRUE(bmp().isNull());
}

TEST_F(ViewerLoadingTest, ALongDecodeSaysSoAndOneThatFailsSaysWhy) {
    testsupport::writeBytes(pics + "b.jpg", QByteArray(30000, 'x'));
    pictures({{"a.png", kBlue}});
    ASSERT_EQ(MyList->Count, 2);
    QElapsedTimer sinceOpening;
    EXPECT_TRUE(whileOpen(
        0,
        [&] {
            ASSERT_TRUE(waitUntil([] { return !Form2->Image1->note().isEmpty(); }));
            EXPECT_GE(sinceOpening.elapsed(),
                      TForm2::kBusyNoteMs * 9 / 10); // a coarse timer may fire a little early
            EXPECT_EQ(Form2->Image1->note(), QStringLiteral("正在读入图片……"));
            EXPECT_TRUE(Form2->Image.isNull());
            gates->open("a.png");
            ASSERT_TRUE(pictureShown());
            EXPECT_EQ(Form2->Image1->note(), QString());

            gates->open("b.jpg", 2);
            key(Qt::Key_Space);
            ASSERT_TRUE(waitUntil([] { return !Form2->pictureLoading(); }));
            EXPECT_TRUE(Form2->Image.isNull());
            EXPECT_EQ(Form2->Image1->note(), QStringLiteral("无法显示这张图片：不是能识别的图片格式"));
            QImage blank(1000, 700, QImage::Format_RGB32);
            blank.fill(background());
            EXPECT_TRUE(bmp() == blank); // the note is drawn on the screen, never into the picture
            const QImage shown = Form2->Image1->grab().toImage();
            const QRect note = Form2->Image1->noteRect();
            EXPECT_NE(shown.pixel(note.left() + 3, note.center().y()) | 0xff000000u, background());
            EXPECT_EQ(shown.pixel(10, 10) | 0xff000000u, background());
            key(Qt::Key_Space);
            ASSERT_TRUE(pictureShown());
            EXPECT_EQ(Form2->Image1->note(), QString());
        },
        &sinceOpening));
}

namespace {

// 4000 x 3000 in four colours: red, green on top; blue, yellow below. Shown fitted, it is decoded reduced.
void writeQuadrants(const QString& path) {
    QImage img(4000, 3000, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 2000, 1500, kRed);
    p.fillRect(2000, 0, 2000, 1500, kGreen);
    p.fillRect(0, 1500, 2000, 1500, kBlue);
    p.fillRect(2000, 1500, 2000, 1500, kYellow);
    p.end();
    ASSERT_TRUE(img.save(path, "jpeg", 90));
}

} // namespace

TEST_F(ViewerLoadingTest, OperationsWaitForTheWholePictureAndNeverTouchTheStandIn) {
    writeQuadrants(pics + "big.jpg");
    pictures({{"small.png", kBlue}});
    EXPECT_TRUE(whileOpen(0, [&] {
        ASSERT_TRUE(Form2->pictureLoading());
        const QImage standIn = screen();
        // Asked for while only the thumbnail is there: the slideshow's step waits, and nothing is done to it.
        Form2->Timer1->start();
        Form2->Timer1Timer();
        key(Qt::Key_R); // stops the slideshow
        EXPECT_EQ(Form2->PicIndex, 0);
        EXPECT_TRUE(Form2->Image.isNull());
        EXPECT_TRUE(bmp().isNull());
        EXPECT_TRUE(screen() == standIn);
        EXPECT_FALSE(Form2->Timer1->isActive());

        // The picture for the screen comes (reduced); the turn needs it whole, decoded on a worker in turn.
        gates->open("big.jpg");
        ASSERT_TRUE(waitUntil([&] { return gates->started("big.jpg") == 2; }));
        EXPECT_EQ(Form2->pictureSize(), QSize(4000, 3000));
        EXPECT_LT(Form2->Image.width(), 4000);
        EXPECT_TRUE(Form2->pictureLoading());
        bool fired = false;
        QTimer::singleShot(1, [&] { fired = true; });
        EXPECT_TRUE(waitUntil([&] { return fired; }));
        gates->open("big.jpg");
        ASSERT_TRUE(waitUntil([] { return !Form2->pictureLoading(); }));
        // Turned clockwise once, whole: blue at the top-left, red at the top-right.
        ASSERT_EQ(Form2->Image.size(), QSize(3000, 4000));
        EXPECT_TRUE(near(Form2->Image.pixel(100, 100), kBlue));
        EXPECT_TRUE(near(Form2->Image.pixel(2900, 100), kRed));
        EXPECT_TRUE(near(Form2->Image.pixel(2900, 3900), kGreen));
        EXPECT_EQ(gates->started("big.jpg"), 2);
        // The slideshow stopped by the key stays stopped.
        EXPECT_FALSE(Form2->Timer1->isActive());
    }));
}

TEST_F(ViewerLoadingTest, ASlideshowStepWaitsForItsPictureAndCountsFromWhenItIsThere) {
    pictures({{"a.png", kBlue}, {"b.png", kRed}, {"c.png", kGreen}});
    Config->TS_SS = false;
    gates->open("a.png");
    bool opened = false;
    testsupport::whenModal([&](QWidget*) {
        opened = true;
        ASSERT_TRUE(pictureShown());
        // A tick while the next picture is held: the previous one stays on the screen.
        ASSERT_TRUE(waitUntil([&] { return gates->started("b.png") == 1; }));
        Form2->Timer1Timer();
        EXPECT_EQ(Form2->PicIndex, 1);
        EXPECT_TRUE(near(bmp().pixel(500, 350), kBlue));
        EXPECT_FALSE(Form2->Timer1->isActive());
        // A tick meanwhile changes nothing.
        Form2->Timer1Timer();
        EXPECT_EQ(Form2->PicIndex, 1);
        gates->open("b.png");
        ASSERT_TRUE(waitUntil([] { return !Form2->pictureLoading(); }));
        EXPECT_TRUE(near(bmp().pixel(500, 350), kRed));
        EXPECT_TRUE(screenShowsBitmap());
        EXPECT_TRUE(Form2->Timer1->isActive()); // the next step counts from now
        Form2->close();
    });
    Form2->ShowPic(1, 0);
    EXPECT_TRUE(opened);
}
