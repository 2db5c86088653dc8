// Moving the windows to a screen of another device-pixel ratio, through the real main window and viewer on
// two offscreen screens (ratio 1 and ratio 2): the tiles and the viewer's bitmap are drawn again for it.

#include "support/MainWindowFixture.h"

#include "core/Config.h"
#include "app/ThumbGrid.h"
#include "viewer/MyView.h"

#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

// The screens are described to the platform before the application object exists (the test's main makes
// it) and the description is removed once the process ends.
struct TwoScreens {
    QByteArray path = QByteArray("/tmp/veldrin-screens-") + QByteArray::number(getpid()) + ".json";
    TwoScreens() {
        QFile f(QString::fromUtf8(path));
        if (f.open(QIODevice::WriteOnly))
            f.write(R"({"screens": [
                {"name": "plain", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "dpr": 1},
                {"name": "sharp", "x": 1600, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "dpr": 2}]})");
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).constData(), 1);
    }
    ~TwoScreens() { QFile::remove(QString::fromUtf8(path)); }
};
const TwoScreens screens;

class ScreenChange : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        const QList<QScreen*> all = QGuiApplication::screens();
        ASSERT_EQ(all.size(), 2);
        plain = all[0];
        sharp = all[1];
        ASSERT_EQ(plain->devicePixelRatio(), 1);
        ASSERT_EQ(sharp->devicePixelRatio(), 2);
    }
    static void moveTo(QWidget* w, QScreen* screen) { w->windowHandle()->setScreen(screen); }
    // A 300 x 200 picture at actual size in a 500 x 400 viewer window on the plain screen; body runs while
    // the viewer is open, and the viewer closes after it.
    void showInViewer(const std::function<void(TMyView*)>& body) {
        testsupport::writePicture(pics + "a.png", 300, 200);
        presetFolder(pics, "TI_W=120\nTI_H=90\n");
        open();
        ASSERT_TRUE(waitForThumbnails());
        Config->TS_FullScreen = false;
        Config->TS_Zoom = 3;
        Form2->resize(500, 400);
        bool ran = false;
        testsupport::whenModal([&](QWidget*) {
            ran = true;
            EXPECT_TRUE(QTest::qWaitForWindowExposed(Form2));
            EXPECT_TRUE(testsupport::waitUntil([] { return !Form2->pictureLoading(); }));
            body(Form2->Image1);
            Form2->close();
        });
        Form2->ShowPic(0, 0);
        EXPECT_TRUE(ran);
    }
    // The main window on the plain screen with every tile of a folder of these pictures drawn, with captions.
    ThumbGrid* showFolder(std::initializer_list<const char*> names) {
        for (const char* name : names)
            testsupport::writePicture(pics + name, 400, 300);
        presetFolder(pics, "TI_NAME=1\nTI_W=120\nTI_H=90\nTI_BW=4\n");
        open();
        EXPECT_TRUE(waitForThumbnails());
        EXPECT_EQ(window->scbMain->devicePixelRatioF(), 1);
        return window->scbMain;
    }
    QScreen* plain = nullptr;
    QScreen* sharp = nullptr;
};

} // namespace

TEST_F(ScreenChange, TilesAreDrawnAgainForTheNewScreen) {
    ThumbGrid* grid = showFolder({"a.png", "b.png", "c.png"});
    ASSERT_FALSE(HasFailure());
    TMyImage* t = MyList->ImageList[0];
    ASSERT_EQ(t->Bmp->size(), QSize(128, 114));
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->toWidget(t->BoundsRect().center()));
    ASSERT_EQ(t->SelectFlag, 1);
    const QRect tileBefore = t->BoundsRect();

    moveTo(window, sharp);
    ASSERT_TRUE(testsupport::waitUntil([&] { return grid->devicePixelRatioF() == 2; }, 5000));
    for (int i = 0; i < MyList->Count; ++i) {
        EXPECT_EQ(MyList->ImageList[i]->Bmp->devicePixelRatio(), 2) << i;
        EXPECT_EQ(MyList->ImageList[i]->Bmp->size(), QSize(256, 228)) << i;
    }
    EXPECT_EQ(t->BoundsRect(), tileBefore); // the layout is logical: unchanged
    // The frame drawn again at the new ratio: 2 * BW device pixels, sharp.
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(t->Bmp->pixel(x, 100) & 0xffffff, 0xff0000u) << x;
    EXPECT_NE(t->Bmp->pixel(8, 100) & 0xffffff, 0xff0000u);
    // Shown pixel for pixel on the new screen.
    const QImage screen = grid->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), grid->size() * 2);
    const QPoint at = grid->toWidget(t->BoundsRect().topLeft()) * 2;
    const QRect strip(8, 188, 240, 32);
    EXPECT_TRUE(screen.copy(strip.translated(at)) == t->Bmp->convertToFormat(QImage::Format_RGB32).copy(strip));

    // A tile made for a folder shown now is drawn for the new screen too.
    testsupport::writePicture(pics + "d.png", 400, 300);
    window->btnRefreshClick();
    ASSERT_TRUE(testsupport::waitUntil([&] { return MyList->Count == 4 && thumbnailsDone(); }));
    EXPECT_EQ(MyList->ImageList[3]->Bmp->devicePixelRatio(), 2);

    moveTo(window, plain);
    ASSERT_TRUE(testsupport::waitUntil([&] { return grid->devicePixelRatioF() == 1; }, 5000));
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_EQ(MyList->ImageList[i]->Bmp->size(), QSize(128, 114)) << i;
}

TEST_F(ScreenChange, ARatioLearntOnlyFromAPaintIsFollowedToo) {
    ThumbGrid* grid = showFolder({"a.png", "b.png"});
    ASSERT_FALSE(HasFailure());
    // Tiles made for a ratio the screen no longer has, with no event to say so (Qt before 6.6).
    setTileScreenRatio(2);
    for (int i = 0; i < MyList->Count; ++i)
        MyList->ImageList[i]->followScreen(2);
    ASSERT_EQ(MyList->ImageList[0]->Bmp->devicePixelRatio(), 2);
    grid->repaint();
    EXPECT_EQ(tileScreenRatio(), 1);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_EQ(MyList->ImageList[i]->Bmp->size(), QSize(128, 114)) << i;
}

// What Qt before 6.6 does on a new ratio for the same screen: no event reaches the widgets.
class NoScreenEvents : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::ScreenChangeInternal; }
};

TEST_F(ScreenChange, TheViewerFollowsARatioItLearnsOnlyFromAPaint) {
    NoScreenEvents silence;
    showInViewer([&](TMyView* view) {
        EXPECT_EQ(view->bitmap().devicePixelRatio(), 1);
        Form2->installEventFilter(&silence);
        view->installEventFilter(&silence);
        moveTo(Form2, sharp);
        view->update();
        EXPECT_TRUE(testsupport::waitUntil([&] { return view->bitmap().devicePixelRatio() == 2; }, 5000));
        EXPECT_EQ(view->bitmap().size(), view->size() * 2);
    });
}

TEST_F(ScreenChange, TheViewerRendersAgainForTheNewScreen) {
    showInViewer([&](TMyView* view) {
        EXPECT_EQ(view->bitmap().size(), view->size());
        EXPECT_EQ(view->bitmap().devicePixelRatio(), 1);
        moveTo(Form2, sharp);
        EXPECT_TRUE(testsupport::waitUntil([&] { return view->bitmap().devicePixelRatio() == 2; }, 5000));
        EXPECT_EQ(view->bitmap().size(), view->size() * 2);
        // Actual size on the new screen: the picture is one bitmap pixel per picture pixel.
        const QImage picture = QImage(pics + "a.png").convertToFormat(QImage::Format_RGB32);
        const QSize device = view->size() * 2;
        const QPoint p((device.width() - 300 + 1) / 2, (device.height() - 200 + 1) / 2);
        EXPECT_TRUE(view->bitmap().convertToFormat(QImage::Format_RGB32).copy(QRect(p, QSize(300, 200))) == picture);
        moveTo(Form2, plain);
        EXPECT_TRUE(testsupport::waitUntil([&] { return view->bitmap().devicePixelRatio() == 1; }, 5000));
        EXPECT_EQ(view->bitmap().size(), view->size());
    });
}
