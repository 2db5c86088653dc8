// The viewer window, driven offscreen on a list of tiles scanned from a temporary folder.

#include "support/CatalogFixture.h"
#include "support/TestSupport.h"
#include "support/ViewerFixture.h"

#include "core/Config.h"
#include "imaging/ImageServices.h"
#include "thumbs/TileMemory.h"
#include "viewer/Form2.h"
#include "viewer/MyView.h"
#include "viewer/ViewerRender.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFrame>
#include <QImageWriter>
#include <QMenu>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>

using testsupport::whenModal;

namespace {

// Any two of these colours differ by at least 160 in some channel, far beyond the tolerance `near`
// uses, so a pixel that matches one of them cannot match another.
const QColor kRed(255, 0, 0), kBlue(0, 0, 255), kGreen(0, 160, 0);

// Compares channel by channel with some slack, because pictures written as JPEG do not come back
// with exactly the colour they were filled with.
bool near(QRgb pixel, QColor c, int tolerance = 40) {
    return std::abs(qRed(pixel) - c.red()) <= tolerance && std::abs(qGreen(pixel) - c.green()) <= tolerance &&
           std::abs(qBlue(pixel) - c.blue()) <= tolerance;
}

// The writer picks the file format from the path's suffix, so the same call makes the JPEG and the
// PNG files. The ASSERT leaves only this helper: after a failed write the test is marked failed
// but goes on running.
void writeSolid(const QString& path, QSize size, QColor colour) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    QImageWriter w(path);
    w.setQuality(95);
    ASSERT_TRUE(w.write(img)) << path.toStdString();
}

TMyView* surface() {
    return Form2->Image1;
}
const QImage& bmp() {
    return Form2->Image1->bitmap();
}
QColor background() {
    return configColor(Config->TI_BC);
}

// The solid picture covers exactly `rect` of the backing bitmap: just inside every edge it shows, just
// outside (where the bitmap goes on) the background.
void expectPictureRect(QRect rect, QColor colour) {
    // QRect's right() and bottom() are the last pixels inside, so left - 1 and right + 1 are the
    // first ones outside. For {34, 0, 933, 700} in a bitmap 1000 x 700 the columns checked are 34
    // and 966 for the picture, 33 and 967 for the background.
    const QImage& b = bmp();
    const QRgb bg = background().rgb();
    const int cx = rect.center().x(), cy = rect.center().y();
    for (const QPoint p :
         {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight(), rect.center()})
        EXPECT_TRUE(near(b.pixel(p), colour)) << "inside at " << p.x() << "," << p.y();
    const QPoint outside[] = {
        {rect.left() - 1, cy}, {rect.right() + 1, cy}, {cx, rect.top() - 1}, {cx, rect.bottom() + 1}};
    // A picture that reaches an edge of the bitmap has nothing beyond that edge, so that point is
    // skipped. In the example above the points above and below are skipped and only the two side
    // points are compared. The background is compared exactly, without tolerance.
    for (const QPoint p : outside) {
        if (b.rect().contains(p)) {
            EXPECT_EQ(b.pixel(p), bg) << "outside at " << p.x() << "," << p.y();
        }
    }
}

// What the surface shows is the bitmap seen from the pan offset.
void expectScreenShowsBitmap() {
    // Both images are brought to the same format first, because QImage's comparison treats images
    // of different formats as unequal. The comparison holds only when the bitmap covers the whole
    // surface from the offset on; a copy that reaches past the bitmap is padded with pixels that
    // are not the background.
    const QImage shown = surface()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage want =
        bmp().copy(QRect(surface()->offset(), surface()->size())).convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == want);
}

// The file has to be open for its time to be set. ReadWrite keeps the content, while WriteOnly
// alone would truncate it.
void backdate(const QString& path, const QDateTime& when) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Until the picture a step or a zoom change asked for has been decoded (on a worker) and shown.
void settle() {
    // Runs the event loop until no picture is pending. Checks on the bitmap that follow a step
    // need this, since the decode ends on another thread. A timeout fails the test here and does
    // not abort it.
    EXPECT_TRUE(testsupport::waitUntil([] { return !Form2->pictureLoading(); }));
}

// Sends a press and a release, neither marked as a repeat, so the scroll speed starts from zero
// again at each call. Tests of held keys use `sendKey` instead.
void key(int k) {
    QTest::keyClick(Form2, Qt::Key(k));
    settle();
}

// One slideshow step, shown.
void tick() {
    // Calls the timer's slot directly, so it makes a step even when the slideshow is stopped.
    Form2->Timer1Timer();
    settle();
}

// Delivers one half of a key stroke and can mark it as an automatic repeat, which a key click
// cannot. It does not wait for a picture, so it suits keys that only scroll.
void sendKey(QEvent::Type type, int k, bool autoRepeat) {
    QKeyEvent e(type, k, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(Form2, &e);
}

// `angle` is in Qt's eighths of a degree: 120 is one notch of an ordinary wheel, and a negative y
// turns it towards the user. The event goes to the surface, not to the window.
void wheel(QPoint angle) {
    QWheelEvent e(QPointF(50, 50), QPointF(50, 50), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(surface(), &e);
    settle();
}

// `button` is the one that caused the event and `buttons` are those held after it. A move
// therefore passes NoButton with the held button, and a release passes the released button with an
// empty set.
void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), surface()->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(surface(), &e);
}

// Finds a menu item by its object name at any depth below the viewer. The result is null when no
// item has that name.
QAction* action(const char* name) {
    return Form2->findChild<QAction*>(QLatin1String(name));
}

// Gives each test a new viewer in the global Form2, on top of the folder and list the base fixture
// prepares. A test writes its pictures into `pics`, calls `scan`, and then does its work inside
// `whileOpen`. Anything outside the modal loop, such as settings or sizes, has to be set before
// that call.
class ViewerTest : public ViewerFixture {
protected:
    void SetUp() override {
        ViewerFixture::SetUp();
        Form2 = new TForm2;
        // The expected rectangles in the tests are worked out for this size: with a 1000 x 700
        // window the surface is 1000 x 700 too, which the zoom test asserts before using the
        // numbers.
        Form2->resize(1000, 700);
        // The slideshow ticks when a test calls Timer1Timer, never by the clock: on a loaded machine a
        // real 3-second tick could otherwise move a test on. The timer itself still starts and stops.
        ASSERT_TRUE(QObject::disconnect(Form2->Timer1, &QTimer::timeout, Form2, &TForm2::Timer1Timer));
    }
    void TearDown() override {
        // The viewer goes before the base fixture takes down what was set up before it, the
        // reverse of the order in SetUp.
        delete Form2;
        Form2 = nullptr;
        ViewerFixture::TearDown();
    }
    void scan() { scanFolder(pics); }

    // Opens the viewer and runs `body` inside its modal loop, then closes it if still open. True when the
    // viewer opened and ShowPic returned after it closed.
    bool whileOpen(int sMove, int index, const std::function<void()>& body, bool waitForPicture = true) {
        bool ran = false;
        // Has to be arranged before ShowPic, which does not return until the viewer is closed. If
        // no modal window appears, the callback does not run and `ran` stays false, which the
        // caller's EXPECT_TRUE reports.
        whenModal([&](QWidget* w) {
            ran = true;
            EXPECT_EQ(w, Form2);
            // On a loaded machine the window can become modal before it is exposed, and an unexposed
            // window gets no paint events.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(Form2));
            // Tests that look at a decode still in progress pass false here, because waiting would
            // let it end or, when the decoder is held back, run into the timeout.
            if (waitForPicture) settle();
            body();
            // An ASSERT that fails in `body` returns from `body` only, so this close still ends
            // the modal loop and the test does not hang. The check is there because some bodies
            // close the viewer themselves.
            if (Form2->isVisible()) Form2->close();
        });
        Form2->ShowPic(sMove, index);
        EXPECT_FALSE(Form2->isVisible());
        return ran;
    }
};

} // namespace

// Checks the size of the backing bitmap and the place of the picture in it for each zoom key, on
// pictures larger, smaller, taller, wider and exactly as large as the area.
TEST_F(ViewerTest, ZoomModesPlaceThePictureAsTheWorkedExamplesSay) {
    writeSolid(pics + "1_big.jpg", {4000, 3000}, kRed);
    writeSolid(pics + "2_small.png", {200, 100}, kBlue);
    writeSolid(pics + "3_tall.png", {1000, 3000}, kGreen);
    writeSolid(pics + "4_exact.png", {1000, 700}, kBlue);
    writeSolid(pics + "5_wide.png", {3000, 1000}, kGreen);
    scan();
    ASSERT_EQ(MyList->Count, 5);
    // In each dimension the backing is the larger of the area and the scaled picture, and a
    // smaller picture is centred with a half pixel rounded up. Fit of 4000 x 3000 in 1000 x 700
    // scales by 700/3000 to 933 x 700, and the 67 spare columns put the left edge at 34. Fit of
    // 3000 x 1000 gives 1000 x 333, and the 367 spare rows put the top at 184.
    const struct {
        int tile;
        int key;
        QSize backing;
        QRect picture;
        QColor colour;
    } cases[] = {
        {0, Qt::Key_A, {1000, 700}, {34, 0, 933, 700}, kRed},     // fit takes the height
        {0, Qt::Key_H, {1000, 700}, {34, 0, 933, 700}, kRed},     // fit height
        {0, Qt::Key_W, {1000, 750}, {0, 0, 1000, 750}, kRed},     // fit width: taller than the area
        {0, Qt::Key_O, {4000, 3000}, {0, 0, 4000, 3000}, kRed},   // actual size
        {1, Qt::Key_A, {1000, 700}, {0, 100, 1000, 500}, kBlue},  // small pictures are enlarged
        {1, Qt::Key_O, {1000, 700}, {400, 300, 200, 100}, kBlue}, // and centred at actual size
        {2, Qt::Key_W, {1000, 3000}, {0, 0, 1000, 3000}, kGreen}, // pan vertically only
        {3, Qt::Key_A, {1000, 700}, {0, 0, 1000, 700}, kBlue},    // exactly the area: 1:1
        {4, Qt::Key_H, {2100, 700}, {0, 0, 2100, 700}, kGreen},   // fit height: wider than the area
        {4, Qt::Key_A, {1000, 700}, {0, 184, 1000, 333}, kGreen}, // proportions wider than the area
    };
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        ASSERT_EQ(surface()->size(), QSize(1000, 700));
        for (const auto& c : cases) {
            // Space steps forward until the wanted tile is shown. The limit of five steps, one for
            // each picture, keeps a broken step from looping for ever, and the ASSERT after it
            // reports the failure.
            for (int steps = 0; steps < 5 && Form2->PicIndex != c.tile; ++steps)
                key(Qt::Key_Space);
            ASSERT_EQ(Form2->PicIndex, c.tile);
            key(c.key);
            SCOPED_TRACE(::testing::Message() << "tile " << c.tile << " key " << c.key);
            EXPECT_EQ(bmp().size(), c.backing);
            // Each case starts at the top-left corner, even after one whose bitmap was larger than
            // the area.
            EXPECT_EQ(surface()->offset(), QPoint(0, 0));
            expectPictureRect(c.picture, c.colour);
            expectScreenShowsBitmap();
        }
        // Keys change the mode but leave the menu's check marks until the next opening.
        EXPECT_TRUE(action("N20")->isChecked());
        // The last case pressed A, so the stored mode is 0 again whatever the cases before it
        // chose.
        EXPECT_EQ(Config->TS_Zoom, 0);
    }));
    // Reopening checks the mode last used.
    EXPECT_TRUE(whileOpen(0, 0, [] { EXPECT_TRUE(action("N20")->isChecked()); }));
    // Modes are stored as 0 for fit, 1 for fit width, 2 for fit height and 3 for actual size.
    // Setting the value while the viewer is closed shows that the mode is read at each opening.
    Config->TS_Zoom = 2;
    EXPECT_TRUE(whileOpen(0, 0, [] {
        EXPECT_TRUE(action("N23")->isChecked());
        EXPECT_EQ(bmp().size(), QSize(1000, 700));
    }));
}

TEST_F(ViewerTest, OddStoredZoomAndFullScreenSettingsAreHonouredWhenOpening) {
    writeSolid(pics + "a.png", {400, 100}, kRed);
    scan();
    // Outside the four modes 0 to 3, so the viewer is expected to treat it as 0: fit, with N20
    // checked.
    Config->TS_Zoom = 7;
    Config->TS_FullScreen = true;
    EXPECT_TRUE(whileOpen(0, 0, [] {
        EXPECT_TRUE(action("N20")->isChecked());
        EXPECT_TRUE(action("N29")->isChecked());
        // The window system may report the new state only after a moment, so the test waits for it
        // rather than reading it once.
        EXPECT_TRUE(QTest::qWaitFor([] { return bool(Form2->windowState() & Qt::WindowFullScreen); }));
        EXPECT_EQ(Form2->windowTitle(), MyList->ImageList[0]->FileName);
        // Fit on whatever the surface is: as wide as the surface, proportions kept.
        const QSize s = surface()->size();
        EXPECT_EQ(bmp().size(), s);
        // The picture is four times as wide as high. On a surface of 1000 x 700 it would be 1000 x
        // 250 with its top at (700 - 250 + 1) / 2 = 225; the added 1 rounds an odd gap up, as in
        // the table of the zoom test.
        expectPictureRect(QRect(0, (s.height() - s.width() / 4 + 1) / 2, s.width(), s.width() / 4), kRed);
    }));
    EXPECT_EQ(Config->TS_Zoom, 7); // opening stores nothing
}

TEST_F(ViewerTest, StepsWrapAroundAndEveryKeyStopsTheSlideshow) {
    for (const char* name : {"a.png", "b.png", "c.png"})
        writeSolid(pics + name, {60, 40}, kBlue);
    scan();
    // The first argument 1 opens with the slideshow running, and index 2 is the last of the three
    // tiles, so the first step forward has to wrap to 0.
    EXPECT_TRUE(whileOpen(1, 2, [] {
        EXPECT_TRUE(Form2->Timer1->isActive());
        EXPECT_EQ(Form2->Timer1->interval(), 3000);
        key(Qt::Key_C); // not in the table: it only stops the slideshow
        EXPECT_FALSE(Form2->Timer1->isActive());
        EXPECT_EQ(Form2->PicIndex, 2);
        const struct {
            int key;
            int index;
        } steps[] = {{Qt::Key_Space, 0},  {Qt::Key_Backspace, 2}, {Qt::Key_PageDown, 0},
                     {Qt::Key_PageUp, 2}, {Qt::Key_PageUp, 1},    {Qt::Key_Space, 2}};
        // Each row starts where the one before ended: from 2, Space wraps to 0, Backspace wraps
        // back to 2, and so on. The order of the rows therefore matters. Index, tile pointer and
        // window title have to change together.
        for (const auto& s : steps) {
            key(s.key);
            EXPECT_EQ(Form2->PicIndex, s.index);
            EXPECT_EQ(Form2->MyImage, MyList->ImageList[s.index]);
            EXPECT_EQ(Form2->windowTitle(), MyList->ImageList[s.index]->FileName);
        }
        key(Qt::Key_P);
        EXPECT_TRUE(Form2->Timer1->isActive());
        key(Qt::Key_Z); // not in the table either: a stop and nothing more
        EXPECT_FALSE(Form2->Timer1->isActive());
        // Set by hand so that the check after the viewer has closed shows that closing clears it.
        Form2->Work = true;
        key(Qt::Key_Escape);
        EXPECT_FALSE(Form2->isVisible());
    }));
    EXPECT_FALSE(Form2->Work);
    EXPECT_FALSE(Form2->Timer1->isActive());
}

TEST_F(ViewerTest, OneTileIsNeitherReloadedNorPlayed) {
    writeSolid(pics + "only.png", {60, 40}, kBlue);
    scan();
    EXPECT_TRUE(whileOpen(1, 0, [] {
        // A QImage that is loaded again gets a new cache key even when its pixels are the same, so
        // an unchanged key means that the picture was not replaced.
        const qint64 picture = Form2->Image.cacheKey();
        key(Qt::Key_Space);
        key(Qt::Key_Backspace);
        EXPECT_EQ(Form2->PicIndex, 0);
        EXPECT_EQ(Form2->Image.cacheKey(), picture);
        // P asks for a slideshow, but with a single tile there is nothing to step to: after one
        // tick the timer is not active and the picture is still the same one.
        key(Qt::Key_P);
        tick();
        EXPECT_FALSE(Form2->Timer1->isActive());
        EXPECT_EQ(Form2->Image.cacheKey(), picture);
    }));
}

TEST_F(ViewerTest, AnIndexOutsideTheListOpensNothingAndClearsWork) {
    writeSolid(pics + "only.png", {60, 40}, kBlue);
    scan();
    // One tile is listed, so -1 lies just before the list, 1 just past its end and 5000 far
    // outside. ShowPic has to return without entering its modal loop, since nothing here is
    // arranged to close the viewer.
    for (int index : {-1, 1, 5000}) {
        Form2->Work = true;
        Form2->ShowPic(0, index);
        EXPECT_FALSE(Form2->isVisible());
        EXPECT_FALSE(Form2->Work);
    }
}

TEST_F(ViewerTest, KeyScrollingSpeedsUpWhileHeldAndStopsAtTheEdge) {
    writeSolid(pics + "tall.png", {1000, 3000}, kGreen);
    scan();
    // Fit width shows this picture 1:1 at 1000 x 3000. That leaves nothing to scroll sideways and
    // 3000 - 700 = 2300 rows to scroll down.
    Config->TS_Zoom = 1;
    EXPECT_TRUE(whileOpen(0, 0, [] {
        ASSERT_EQ(bmp().size(), QSize(1000, 3000));
        sendKey(QEvent::KeyPress, Qt::Key_Down, false);
        EXPECT_EQ(surface()->offset(), QPoint(0, 4));
        // A held key repeats as release-press pairs marked as repeats: the speed keeps growing.
        for (int expected : {11, 21, 34}) {
            sendKey(QEvent::KeyRelease, Qt::Key_Down, true);
            sendKey(QEvent::KeyPress, Qt::Key_Down, true);
            EXPECT_EQ(surface()->offset().y(), expected);
        }
        EXPECT_EQ(Form2->MoveSpeed(), 12);
        // Only a release that is not marked as a repeat ends the run. The next press then moves by
        // 4 again, from 34 back to 30.
        sendKey(QEvent::KeyRelease, Qt::Key_Down, false);
        EXPECT_EQ(Form2->MoveSpeed(), 0);
        key(Qt::Key_Up);
        EXPECT_EQ(surface()->offset(), QPoint(0, 30));
        key(Qt::Key_Left); // nothing to the sides
        key(Qt::Key_Right);
        EXPECT_EQ(surface()->offset(), QPoint(0, 30));
        expectScreenShowsBitmap();
        // The speed is zero here, so at the same growth forty presses would cover 2500 rows. That
        // is more than the 2270 left below offset 30, so the pan ends exactly at the limit of
        // 2300.
        for (int i = 0; i < 40; ++i)
            sendKey(QEvent::KeyPress, Qt::Key_Down, true);
        EXPECT_EQ(surface()->offset(), QPoint(0, 2300));
        const int speed = Form2->MoveSpeed();
        sendKey(QEvent::KeyPress, Qt::Key_Down, true);
        EXPECT_EQ(Form2->MoveSpeed(), speed); // at the edge nothing moves and nothing speeds up
        expectScreenShowsBitmap();
    }));
}

// Turns are added up until they make a whole notch of 120, and the rest is carried to the next
// event. Each whole notch is one step, backwards for positive values, with the same wrap as the
// keys.
TEST_F(ViewerTest, WheelStepsByWholeNotchesAndStopsTheSlideshow) {
    for (const char* name : {"a.png", "b.png", "c.png"})
        writeSolid(pics + name, {60, 40}, kBlue);
    scan();
    EXPECT_TRUE(whileOpen(1, 0, [] {
        wheel({0, -120});
        EXPECT_EQ(Form2->PicIndex, 1);
        EXPECT_FALSE(Form2->Timer1->isActive());
        wheel({0, 120});
        EXPECT_EQ(Form2->PicIndex, 0);
        wheel({0, 120});
        EXPECT_EQ(Form2->PicIndex, 2);
        // The first -60 is only kept; the second completes -120 and steps from the last tile on to
        // the first.
        wheel({0, -60}); // half a notch from a touchpad
        EXPECT_EQ(Form2->PicIndex, 2);
        wheel({0, -60});
        EXPECT_EQ(Form2->PicIndex, 0);
        wheel({-120, 0}); // sideways: no step
        EXPECT_EQ(Form2->PicIndex, 0);
        // Two notches in one event make two steps, from 0 to 2.
        wheel({0, -240});
        EXPECT_EQ(Form2->PicIndex, 2);
        // A high-resolution wheel: eight eighths make one step.
        for (int i = 0; i < 8; ++i)
            wheel({0, 15});
        EXPECT_EQ(Form2->PicIndex, 1);
        // A sideways swipe steps nowhere but still stops the slideshow.
        key(Qt::Key_P);
        ASSERT_TRUE(Form2->Timer1->isActive());
        wheel({120, 0});
        EXPECT_FALSE(Form2->Timer1->isActive());
        EXPECT_EQ(Form2->PicIndex, 1);
        wheel({0, -60}); // half a notch left over when the viewer closes
    }));
    // The half notch is gone with the viewer: half a notch more steps nowhere.
    EXPECT_TRUE(whileOpen(0, 1, [] {
        wheel({0, -60});
        EXPECT_EQ(Form2->PicIndex, 1);
        wheel({0, -60});
        EXPECT_EQ(Form2->PicIndex, 2);
    }));
}

// The viewer has to recognise a shortcut by the physical key, since the letter reported by these
// layouts is not a Latin one.
TEST_F(ViewerTest, LetterKeysWorkOnAnyKeyboardLayout) {
    for (const char* name : {"a.png", "b.png"})
        writeSolid(pics + name, {400, 100}, kBlue);
    scan();
    // Each key as a Russian, then a Greek layout reports it: the letter of that layout and the keycode of
    // the key, which is the same on every layout.
    const struct {
        // Starting from mode 0, the rows ask for 1, 2, 3 and 0, so each value differs from the one
        // before and a key that is ignored shows up. The last row returns to 0, ready for the
        // second layout.
        char16_t russian, greek;
        quint32 keycode;
        int zoom; // -1: not a zoom key
    } zoomKeys[] = {{u'Ц', u'Σ', 25, 1}, {u'Р', u'Η', 43, 2}, {u'Щ', u'Ο', 32, 3}, {u'Ф', u'Α', 38, 0}};
    auto press = [](char16_t letter, quint32 keycode) {
        // The first number after the modifiers is the native scan code, the only thing here that
        // identifies the key; the virtual key and the native modifiers are left at 0.
        QKeyEvent e(QEvent::KeyPress, letter, Qt::NoModifier, keycode, 0, 0,
                    QString(QChar(letter)).toLower());
        QApplication::sendEvent(Form2, &e);
        QKeyEvent up(QEvent::KeyRelease, letter, Qt::NoModifier, keycode, 0, 0,
                     QString(QChar(letter)).toLower());
        QApplication::sendEvent(Form2, &up);
    };
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        for (bool greek : {false, true}) {
            for (const auto& k : zoomKeys) {
                press(greek ? k.greek : k.russian, k.keycode);
                // Read straight after the key with no wait, so the mode has to be stored when the
                // key is handled, not when a picture has been decoded.
                EXPECT_EQ(Config->TS_Zoom, k.zoom) << k.keycode << (greek ? " greek" : " russian");
            }
            press(greek ? u'Π' : u'З', 33); // P: the slideshow
            EXPECT_TRUE(Form2->Timer1->isActive());
            press(greek ? u'Φ' : u'А', 41); // F: full screen
            EXPECT_TRUE(Config->TS_FullScreen);
            press(greek ? u'Φ' : u'А', 41);
            EXPECT_FALSE(Config->TS_FullScreen);
            // P started the slideshow in this round, and the F presses after it stopped it, as
            // other keys do. Full screen is off again too, so both layouts start from the same
            // state.
            EXPECT_FALSE(Form2->Timer1->isActive());
        }
    }));
}

// Covers when a drag starts, how far it pans, and that the drag state and the hand cursor end on
// release as well as on closing.
TEST_F(ViewerTest, DraggingPansWithinTheBitmapAndADoubleClickCloses) {
    writeSolid(pics + "big.jpg", {4000, 3000}, kRed);
    scan();
    EXPECT_TRUE(whileOpen(0, 0, [] {
        // Fit: the picture fits, no drag starts.
        mouse(QEvent::MouseButtonPress, {500, 350}, Qt::LeftButton, Qt::LeftButton);
        // At fit the bitmap is exactly as large as the surface, so there is nowhere to pan to.
        EXPECT_FALSE(surface()->Draw());
        mouse(QEvent::MouseMove, {400, 300}, Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(surface()->offset(), QPoint(0, 0));
        mouse(QEvent::MouseButtonRelease, {400, 300}, Qt::LeftButton, Qt::NoButton);

        key(Qt::Key_O);
        const Qt::CursorShape normal = surface()->cursor().shape();
        mouse(QEvent::MouseButtonPress, {500, 350}, Qt::RightButton, Qt::RightButton);
        EXPECT_FALSE(surface()->Draw()); // right button: no drag
        mouse(QEvent::MouseButtonRelease, {500, 350}, Qt::RightButton, Qt::NoButton);
        mouse(QEvent::MouseButtonPress, {500, 350}, Qt::LeftButton, Qt::LeftButton);
        EXPECT_TRUE(surface()->Draw());
        EXPECT_EQ(surface()->cursor().shape(), Qt::ClosedHandCursor);
        // Each move pans by the distance from the previous pointer position, not from the press.
        // From (500, 350) to (400, 300) gives (100, 50), and on to (420, 330) takes off (20, 30).
        // The limits are 0 and 4000 - 1000 = 3000 across, 3000 - 700 = 2300 down. After the far
        // overshoot, coming back by 10 pans by 10 at once, although the pointer is still far
        // outside.
        const struct {
            QPoint to;
            QPoint offset;
        } moves[] = {{{400, 300}, {100, 50}},
                     {{420, 330}, {80, 20}},
                     {{900, 900}, {0, 0}},
                     {{-5000, -5000}, {3000, 2300}},
                     {{-4990, -4990}, {2990, 2290}}};
        for (const auto& m : moves) {
            mouse(QEvent::MouseMove, m.to, Qt::NoButton, Qt::LeftButton);
            EXPECT_EQ(surface()->offset(), m.offset);
        }
        expectScreenShowsBitmap();
        mouse(QEvent::MouseMove, {0, 0}, Qt::NoButton, Qt::NoButton); // button no longer down: no pan
        EXPECT_EQ(surface()->offset(), QPoint(2990, 2290));
        mouse(QEvent::MouseButtonRelease, {0, 0}, Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(surface()->Draw());
        EXPECT_EQ(surface()->cursor().shape(), normal);

        // A resize renders again and jumps back to the top-left corner.
        Form2->resize(900, 600);
        // Delivers the pending resize. The offset was (2990, 2290) before it, so a viewer that
        // kept its place would be noticed.
        QApplication::processEvents();
        EXPECT_EQ(surface()->offset(), QPoint(0, 0));
        EXPECT_EQ(bmp().size(), QSize(4000, 3000));

        // Press, release, double-click: the viewer closes and leaves no drag cursor behind.
        mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::NoButton);
        // This second press leaves a drag running when the double-click arrives, so closing itself
        // has to end the drag and restore the cursor; no release follows.
        mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
        EXPECT_TRUE(surface()->Draw());
        mouse(QEvent::MouseButtonDblClick, {100, 100}, Qt::LeftButton, Qt::LeftButton);
        EXPECT_FALSE(Form2->isVisible());
        EXPECT_FALSE(surface()->Draw());
        EXPECT_EQ(surface()->cursor().shape(), normal);
    }));
}

TEST_F(ViewerTest, FullScreenSwitchesBothWaysAndIsRemembered) {
    writeSolid(pics + "a.png", {640, 480}, kBlue);
    scan();
    EXPECT_TRUE(whileOpen(0, 0, [] {
        const QRect windowed = Form2->geometry();
        EXPECT_FALSE(action("N29")->isChecked());
        key(Qt::Key_F);
        // Lets the events of the window change arrive, so that the geometry and the bitmap checked
        // below belong to the new state.
        QApplication::processEvents();
        EXPECT_TRUE(Config->TS_FullScreen);
        EXPECT_TRUE(Form2->windowState() & Qt::WindowFullScreen);
        EXPECT_TRUE(action("N29")->isChecked());
        EXPECT_EQ(Form2->ScrollBox1->frameShape(), QFrame::NoFrame);
        EXPECT_EQ(Form2->geometry(), Form2->screen()->geometry());
        EXPECT_EQ(bmp().size(), surface()->size()); // rendered again for the whole screen
        expectScreenShowsBitmap();
        key(Qt::Key_F);
        QApplication::processEvents();
        EXPECT_FALSE(Config->TS_FullScreen);
        EXPECT_FALSE(Form2->windowState() & Qt::WindowFullScreen);
        EXPECT_FALSE(action("N29")->isChecked());
        EXPECT_EQ(Form2->geometry(), windowed);
        EXPECT_EQ(Form2->ScrollBox1->frameShape(), QFrame::Box);
        EXPECT_EQ(bmp().size(), surface()->size());
    }));
}

TEST_F(ViewerTest, LeavingFullScreenGivesBackTheWindowedPlaceEveryTime) {
    writeSolid(pics + "a.png", {640, 480}, kBlue);
    scan();
    // A place and size different from what SetUp gave, so that going back to any other geometry is
    // noticed.
    Form2->setGeometry(120, 90, 700, 500);
    const QRect windowed = Form2->geometry();
    auto expectWindowed = [&](const char* when) {
        EXPECT_FALSE(Form2->windowState() & Qt::WindowFullScreen) << when;
        EXPECT_EQ(Form2->geometry(), windowed) << when;
        EXPECT_EQ(Form2->ScrollBox1->frameShape(), QFrame::Box) << when;
        EXPECT_EQ(bmp().size(), surface()->size()) << when;
    };
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        // Several rounds, because a window that shifted a little or kept the screen's size would
        // only then show it, and each round must end where the first began.
        for (int round = 0; round < 3; ++round) {
            key(Qt::Key_F);
            QApplication::processEvents();
            EXPECT_EQ(Form2->geometry(), Form2->screen()->geometry()) << round;
            EXPECT_TRUE(Form2->windowState() & Qt::WindowFullScreen) << round;
            key(Qt::Key_F);
            QApplication::processEvents();
            expectWindowed("after a round");
        }
        key(Qt::Key_F); // closed while full screen
    }));
    ASSERT_TRUE(Config->TS_FullScreen);
    // The windowed place was noted before the viewer closed in full screen and has to outlast that
    // closing, even though this opening starts in full screen.
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        EXPECT_EQ(Form2->geometry(), Form2->screen()->geometry());
        key(Qt::Key_F);
        QApplication::processEvents();
        expectWindowed("reopened full screen, then left");
    }));
    EXPECT_TRUE(whileOpen(0, 0, [&] { expectWindowed("reopened windowed"); }));
}

// Builds the viewer with full screen already set, so no windowed place of its own exists yet when
// F leaves full screen.
TEST_F(ViewerTest, AViewerMadeFullScreenLeavesItForItsDefaultWindow) {
    delete Form2;
    Config->TS_FullScreen = true;
    // The size and the timer disconnection made in SetUp belonged to the viewer just deleted; this
    // one keeps its default size.
    Form2 = new TForm2;
    writeSolid(pics + "a.png", {640, 480}, kBlue);
    scan();
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        EXPECT_TRUE(Form2->windowState() & Qt::WindowFullScreen);
        key(Qt::Key_F);
        QApplication::processEvents();
        EXPECT_FALSE(Form2->windowState() & Qt::WindowFullScreen);
        EXPECT_EQ(Form2->size(), QSize(531, 442));
        const QRect desk = Form2->screen()->availableGeometry();
        // Allows a difference of two pixels in all, since halving odd widths and heights rounds
        // the centres.
        EXPECT_LE((Form2->geometry().center() - desk.center()).manhattanLength(), 2);
    }));
}

TEST_F(ViewerTest, ContextMenuStopsTheSlideshowAndItsItemsWork) {
    for (const char* name : {"a.png", "b.png", "c.png"})
        writeSolid(pics + name, {300, 100}, kBlue);
    scan();
    EXPECT_TRUE(whileOpen(1, 0, [] {
        ASSERT_TRUE(Form2->Timer1->isActive());
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(50, 50), surface()->mapToGlobal(QPoint(50, 50)));
        // The call returns while the menu is still open, so the menu does not block in a loop of
        // its own and the checks can go on.
        QApplication::sendEvent(surface(), &e);
        EXPECT_TRUE(Form2->menuPicShow->isVisible());
        EXPECT_FALSE(Form2->Timer1->isActive());

        const struct {
            const char* name;
            const char* caption;
            bool enabled;
        } items[] = {{"N20", "自动适应", true}, {"N22", "适应宽度", true}, {"N23", "适应高度", true},
                     {"N24", "原始大小", true}, {"N26", "向左旋转", true}, {"N27", "向右旋转", true},
                     {"N30", "拷贝图像", true}, {"N32", "设为桌面", true}, {"N29", "全屏显示", true},
                     {"N34", "退出", true}};
        // Separators and the entry that opens the submenu are left out, so only the ten plain
        // items are compared, in the order in which they are shown.
        QStringList order;
        for (QAction* a : Form2->menuPicShow->actions())
            if (!a->isSeparator() && a->objectName() != "PopupMenu1") order << a->objectName();
        EXPECT_EQ(order, QStringList({"N20", "N22", "N23", "N24", "N26", "N27", "N30", "N32", "N29", "N34"}));
        for (const auto& i : items) {
            QAction* a = action(i.name);
            ASSERT_NE(a, nullptr) << i.name;
            EXPECT_EQ(a->text(), QString::fromUtf8(i.caption)) << i.name;
            EXPECT_EQ(a->isEnabled(), i.enabled) << i.name;
            EXPECT_FALSE(a->icon().isNull()) << i.name;
        }
        for (const char* sep : {"N25", "N28", "N33"})
            EXPECT_TRUE(action(sep)->isSeparator()) << sep;
        EXPECT_EQ(Form2->menuPicShow->defaultAction(), action("N29"));
        EXPECT_TRUE(action("N29")->font().bold());
        EXPECT_TRUE(action("N20")->isChecked());

        // There is no wait between a trigger and the checks, so the new mode has to be rendered
        // when trigger returns. A picture of 300 x 100 at height 700 is 2100 wide; at fit it is
        // 1000 x 333 and the bitmap is the area itself.
        action("N23")->trigger();
        EXPECT_EQ(Config->TS_Zoom, 2);
        EXPECT_TRUE(action("N23")->isChecked());
        EXPECT_FALSE(action("N20")->isChecked());
        EXPECT_EQ(bmp().size(), QSize(2100, 700));
        action("N20")->trigger();
        EXPECT_EQ(Config->TS_Zoom, 0);
        EXPECT_EQ(bmp().size(), QSize(1000, 700));
        Form2->menuPicShow->close();

        // The legend menu's working entries, reachable as a submenu.
        auto* legend = Form2->findChild<QMenu*>("PopupMenu1");
        ASSERT_NE(legend, nullptr);
        EXPECT_TRUE(Form2->menuPicShow->actions().contains(legend->menuAction()));
        // One step forward from 0 gives 1, and two steps back then go over 0 to the last tile, 2.
        action("PgDn1")->trigger();
        EXPECT_EQ(Form2->PicIndex, 1);
        action("PgUp1")->trigger();
        action("PgUp1")->trigger();
        EXPECT_EQ(Form2->PicIndex, 2);
        for (const char* operation : {"N14", "Y1", "N16", "N17", "M1", "G1", "N9"})
            EXPECT_TRUE(action(operation)->isEnabled()) << operation;
        for (const char* legendOnly : {"N19", "N6", "C1", "N12", "N901"})
            EXPECT_FALSE(action(legendOnly)->isVisible()) << legendOnly;

        action("N29")->trigger();
        EXPECT_TRUE(Config->TS_FullScreen);
        EXPECT_TRUE(action("N29")->isChecked());
        // Has to come last: this item closes the viewer, and it is triggered in full screen.
        action("N5")->trigger();
        EXPECT_FALSE(Form2->isVisible());
    }));
}

// Walks through four files that cannot be shown for different reasons, then back to a good one.
// The tile stays in the list, the picture is null, the bitmap is plain background, and the reason
// appears as a note on the surface.
TEST_F(ViewerTest, UndecodablePicturesShowThePathAndWhyAndTheViewerGoesOn) {
    writeSolid(pics + "a.png", {100, 70}, kBlue);
    testsupport::writeBytes(pics + "b.jpg", QByteArray(30000, 'x'));
    testsupport::writeBytes(pics + "c.png", QByteArray());
    writeSolid(pics + "d.png", {100, 70}, kGreen);
    // The first bytes are enough for the file to be taken as a picture, so it is reported as
    // damaged, while b.jpg, which holds nothing but the letter x, is reported as not recognised.
    testsupport::writeBytes(pics + "e.jpg", QByteArray("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x10\x00\x10", 11) +
                                                QByteArray(30000, '\0'));
    scan();
    // Files that cannot be decoded, even the empty one, are still listed; the tile indexes below
    // rely on that.
    ASSERT_EQ(MyList->Count, 5);
    // Deleted since the scan.
    ASSERT_TRUE(QFile::remove(pics + "d.png"));
    QImage blank(1000, 700, QImage::Format_RGB32);
    blank.fill(background());
    // With transitions off, a tick just exchanges the picture.
    Config->TS_SS = false;
    // Indexed by tile, so the first entry belongs to the good picture and is not used in the loop.
    const QString why[] = {QString(), QStringLiteral("不是能识别的图片格式"),
                           QStringLiteral("不是能识别的图片格式"), QStringLiteral("文件已不存在"),
                           QStringLiteral("文件已损坏")};
    EXPECT_TRUE(whileOpen(0, 1, [&] {
        for (int index : {1, 2, 3, 4}) {
            SCOPED_TRACE(index);
            EXPECT_EQ(Form2->PicIndex, index);
            EXPECT_EQ(Form2->windowTitle(), MyList->ImageList[index]->FileName);
            EXPECT_TRUE(Form2->Image.isNull());
            EXPECT_TRUE(bmp() == blank);
            // The reason is drawn over the background, on the screen only.
            EXPECT_EQ(surface()->note(), QStringLiteral("无法显示这张图片：") + why[index]);
            const QImage shown = surface()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(shown.pixel(5, 5), background().rgb());
            const QRect note = surface()->noteRect();
            // A point inside the note's rectangle, near its left edge, must differ from the
            // background, whereas the corner of the surface must not. The bitmap stays blank, so
            // the note cannot be part of it.
            EXPECT_NE(shown.pixel(note.left() + 3, note.center().y()), background().rgb());
            for (int k : {Qt::Key_W, Qt::Key_H, Qt::Key_O, Qt::Key_A, Qt::Key_Down, Qt::Key_Right})
                key(k);
            EXPECT_EQ(bmp().size(), QSize(1000, 700));
            tick(); // the slideshow goes on from here
        }
        // The last of the four ticks wrapped from 4 to 0, and the note must be gone. A was the
        // last zoom key pressed, so the mode is fit, where 100 x 70 fills 1000 x 700 exactly.
        EXPECT_EQ(Form2->PicIndex, 0);
        EXPECT_EQ(surface()->note(), QString());
        expectPictureRect(QRect(0, 0, 1000, 700), kBlue);
        expectScreenShowsBitmap();
    }));
}

TEST_F(ViewerTest, SlideshowRevealsTheNextPictureThroughATransition) {
    writeSolid(pics + "a.png", {100, 70}, kBlue);
    writeSolid(pics + "b.png", {100, 70}, kRed);
    scan();
    Config->TS_SS = true;
    Config->TS_SP = 2;
    // Takes the place of the random choice: the viewer passes the number of transitions as the
    // bound, and the value returned is the number of the one it plays.
    Form2->TransitionRandom = [](int bound) {
        EXPECT_EQ(bound, 11);
        return 6; // WipeRight
    };
    struct MidFrame : QObject {
        int paints = 0;
        QImage mid;
        bool eventFilter(QObject*, QEvent* e) override {
            // The canvas exists only while a transition runs, and it is tested before the counter
            // goes up, so other paints are not counted. At the 25th paint 25 x 20 = 500 columns
            // are new. A deep copy is needed because the viewer goes on drawing into the canvas.
            if (e->type() == QEvent::Paint && Form2->Image1->canvas() && ++paints == 25)
                mid = Form2->Image1->canvas()->copy();
            // Returning false passes the event on, so the surface still paints itself.
            return false;
        }
    } spy;
    EXPECT_TRUE(whileOpen(1, 0, [&] {
        // Installed only around the tick, so painting done while the viewer opens or after the
        // step is not counted.
        surface()->installEventFilter(&spy);
        tick();
        surface()->removeEventFilter(&spy);
        EXPECT_EQ(Form2->PicIndex, 1);
        EXPECT_EQ(Form2->LastTransition, 6);
        EXPECT_EQ(Form2->Speed, 2);
        EXPECT_TRUE(Form2->Timer1->isActive()); // counting again from the end of the transition
        EXPECT_EQ(Form2->Timer1->interval(), 3000);
        // 1000 pixels in strips of 20: 50 frames, each shown; half-way the left half is new, the right old.
        EXPECT_EQ(spy.paints, 50);
        ASSERT_FALSE(spy.mid.isNull());
        EXPECT_TRUE(near(spy.mid.pixel(10, 350), kRed));
        EXPECT_TRUE(near(spy.mid.pixel(499, 350), kRed));
        EXPECT_TRUE(near(spy.mid.pixel(500, 350), kBlue));
        EXPECT_TRUE(near(spy.mid.pixel(990, 350), kBlue));
        EXPECT_EQ(surface()->canvas(), nullptr);
        expectScreenShowsBitmap();
        expectPictureRect(QRect(0, 0, 1000, 700), kRed);

        // Two tiles alternate; without random transitions the picture simply changes.
        Config->TS_SS = false;
        // A speed below the range is raised to 1, whereas the 2 used above was taken as it is.
        Config->TS_SP = -3;
        tick();
        EXPECT_EQ(Form2->PicIndex, 0);
        EXPECT_EQ(Form2->LastTransition, transitions::kNoTransition);
        EXPECT_EQ(Form2->Speed, 1);
        expectPictureRect(QRect(0, 0, 1000, 700), kBlue);
        expectScreenShowsBitmap();
    }));
}

TEST_F(ViewerTest, EveryTransitionEndsOnTheNewPicture) {
    for (const char* name : {"a.png", "b.png"})
        writeSolid(pics + name, {90, 60}, name[0] == 'a' ? kBlue : kRed);
    scan();
    Config->TS_SS = true;
    Config->TS_SP = 4;
    Form2->resize(300, 200);
    int next = 0;
    // Reads `next` by reference, so the loop below decides which transition the following tick
    // plays.
    Form2->TransitionRandom = [&](int) { return next; };
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        for (next = 0; next < transitions::kTransitionCount; ++next) {
            SCOPED_TRACE(transitions::transitionName(next));
            // With two tiles each tick goes to the other one, so the colour to expect follows from
            // the index. Both pictures are 90 x 60, the proportions of 300 x 200, and therefore
            // cover the surface fully at fit.
            const int before = Form2->PicIndex;
            tick();
            EXPECT_EQ(Form2->LastTransition, next);
            EXPECT_NE(Form2->PicIndex, before);
            EXPECT_EQ(surface()->canvas(), nullptr);
            expectPictureRect(QRect(0, 0, 300, 200), Form2->PicIndex == 0 ? kBlue : kRed);
            expectScreenShowsBitmap();
        }
    }));
}

TEST_F(ViewerTest, AStripTooLargeToHoldAtFitWidthIsShownFitted) {
    writeSolid(pics + "strip.png", {10, 4000}, kRed);
    scan();
    Config->TS_Zoom = 1;
    EXPECT_TRUE(whileOpen(0, 0, [] {
        // Fit width would need a bitmap of 1000 x 400 000 pixels.
        EXPECT_EQ(bmp().size(), QSize(1000, 700));
        // Fit scales the strip by 700/4000, so 10 columns become 1.75 and are cut down to 1. The
        // left edge is at (1000 - 1 + 1) / 2 = 500.
        expectPictureRect(QRect(500, 0, 1, 700), kRed);
        key(Qt::Key_O);
        EXPECT_EQ(bmp().size(), QSize(1000, 4000));
    }));
}

// Follows the hit and miss counts of the read-ahead to tell a picture that was ready from one that
// had to be decoded at the step, and checks that neither is ever stale.
TEST_F(ViewerTest, PicturesMadeAheadAreUsedAndAreTheFilesAsTheyAreNow) {
    writeSolid(pics + "a.png", {400, 280}, kBlue);
    writeSolid(pics + "b.png", {400, 280}, kRed);
    writeSolid(pics + "c.png", {400, 280}, kGreen);
    // Dated back: a file written within the file system's time granularity is never taken from ahead.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    for (const char* name : {"a.png", "b.png", "c.png"})
        backdate(pics + name, old);
    scan();
    EXPECT_TRUE(whileOpen(0, 0, [&] {
        const PicturePreload& ahead = Form2->preload();
        // Without this wait the step could come before the read-ahead ended, and the hit count
        // would depend on timing.
        ASSERT_TRUE(testsupport::waitUntil([&] { return ahead.isReady(pics + "b.png"); }));
        const int hits = ahead.stats().hits;
        key(Qt::Key_Space);
        EXPECT_EQ(ahead.stats().hits, hits + 1); // the step used what was made ahead
        expectPictureRect(QRect(0, 0, 1000, 700), kRed);
        // A picture made ahead must be the same, pixel for pixel, as one opened and rendered
        // directly for mode 0, this size and this background.
        EXPECT_TRUE(bmp() == viewrender::renderBacking(imgsvc::openPicture(pics + "b.png").image,
                                                       {0, QSize(1000, 700), background().rgb()}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return ahead.isReady(pics + "c.png"); }));
        // Rewritten on disk after it was read ahead, same size, its time put back as a coarse file system
        // would leave it: the new content is shown.
        writeSolid(pics + "c.png", {400, 280}, kBlue);
        backdate(pics + "c.png", old);
        // Read just before the step: the stale entry for c.png has to count as one miss and no
        // hit, and the picture shown is the blue one now on disk, not the green one read before.
        const int misses = ahead.stats().misses;
        key(Qt::Key_Space);
        EXPECT_EQ(ahead.stats().hits, hits + 1);
        EXPECT_EQ(ahead.stats().misses, misses + 1);
        expectPictureRect(QRect(0, 0, 1000, 700), kBlue);
        // Back to the one just left, kept as it was shown.
        key(Qt::Key_Backspace);
        EXPECT_EQ(ahead.stats().hits, hits + 2);
        expectPictureRect(QRect(0, 0, 1000, 700), kRed);
        expectScreenShowsBitmap();
    }));
}

// Holds the decodes back with a semaphore, closes the viewer in the middle of one, and checks that
// memory is given back only after the work has ended, and just once.
TEST_F(ViewerTest, ClosingGivesTheMemoryBackOnceWhenTheReadAheadHasEnded) {
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        writeSolid(pics + name, {400, 280}, kBlue);
        backdate(pics + name, QDateTime::currentDateTime().addSecs(-3600));
    }
    scan();
    QSemaphore gate;
    std::atomic<int> started{0};
    // Declared after `gate` and `started`, so it is destroyed before them. Its destructor waits
    // until no decode is running and takes the decoder out, because the decoder refers to both
    // variables. This also happens before TearDown deletes the viewer.
    struct Opened {
        QSemaphore& gate;
        ~Opened() {
            gate.release(100); // never leaves a decode waiting, whatever failed
            testsupport::waitUntil([] { return Form2->preload().running() == 0; });
            Form2->preload().setDecoder({});
        }
    } opened{gate};
    // Runs on worker threads, which is why the counter is atomic. Each decode stops at the gate
    // until the test lets it through, then does the real work.
    Form2->preload().setDecoder([&](const QString& path, const viewrender::RenderKey& key) {
        ++started;
        gate.acquire();
        return viewdecode::decodeFor(path, key);
    });
    quint64 before = 0;
    EXPECT_TRUE(whileOpen(
        0, 0,
        [&] {
            // Makes sure that a decode is really held at the gate when the viewer closes. The
            // count is read just before the close, so whatever opening did to it does not matter.
            ASSERT_TRUE(testsupport::waitUntil([&] { return started.load() >= 1; }));
            before = tilememory::givenBackCount();
            Form2->close();
        },
        false));
    EXPECT_EQ(tilememory::givenBackCount(), before); // the picture's decode still runs
    // Far more permits than there can be decodes here, so none is left waiting.
    gate.release(100);
    ASSERT_TRUE(testsupport::waitUntil([&] { return tilememory::givenBackCount() == before + 1; }));
    EXPECT_EQ(Form2->preload().running(), 0);
    // Leaves time for a second giving back, which the next check would notice.
    QTest::qWait(50);
    EXPECT_EQ(tilememory::givenBackCount(), before + 1);
}

TEST_F(ViewerTest, TheFirstOpeningRendersOnce) {
    writeSolid(pics + "a.png", {400, 280}, kBlue);
    scan();
    for (const bool fullScreen : {false, true}) {
        // The same viewer is opened twice, first windowed and then in full screen, and each
        // opening may add just one render to the count.
        Config->TS_FullScreen = fullScreen;
        const int before = Form2->renderCount();
        EXPECT_TRUE(whileOpen(0, 0, [&] {
            // A late resize event would cause another render; handling the pending events first
            // makes it show up in the count.
            QApplication::processEvents();
            EXPECT_EQ(Form2->renderCount(), before + 1) << "full screen " << fullScreen;
            expectScreenShowsBitmap();
        }));
    }
}

TEST_F(ViewerTest, TransparentPartsShowTheBackground) {
    // The left half stays fully transparent and the right half is opaque red. PNG keeps both
    // exactly, so the pixels below are compared without tolerance.
    QImage picture(400, 280, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int y = 0; y < 280; ++y)
        for (int x = 200; x < 400; ++x)
            picture.setPixel(x, y, kRed.rgb());
    ASSERT_TRUE(picture.save(pics + "half.png"));
    Config->TI_BC = 0x00336699; // red 0x99, green 0x66, blue 0x33
    scan();
    EXPECT_TRUE(whileOpen(0, 0, [] {
        // Fit: 1000 x 700 at (0, 0); the left half is the picture's transparent part.
        EXPECT_EQ(bmp().pixel(250, 350), background().rgb());
        EXPECT_EQ(bmp().pixel(750, 350), kRed.rgb());
        key(Qt::Key_O);
        // At actual size the picture spans columns 300 to 699, with the halves meeting at 500, so
        // 350 falls in the transparent half and 650 in the red one.
        EXPECT_EQ(bmp().pixel(350, 350), background().rgb());
        EXPECT_EQ(bmp().pixel(650, 350), kRed.rgb());
        expectScreenShowsBitmap();
    }));
}

TEST_F(ViewerTest, ABigJpegIsDecodedForTheScreenAndWholeWhenNeeded) {
    writeSolid(pics + "big.jpg", {4000, 3000}, kRed);
    scan();
    EXPECT_TRUE(whileOpen(0, 0, [] {
        // Fit height in 1000 x 700 shows 933 x 700: a quarter-size decode covers it.
        EXPECT_EQ(Form2->Image.size(), QSize(1000, 750));
        EXPECT_EQ(Form2->pictureSize(), QSize(4000, 3000));
        expectPictureRect(QRect(34, 0, 933, 700), kRed);
        // Actual size needs every pixel: the coarser picture stands in until they are decoded.
        QTest::keyClick(Form2, Qt::Key_O);
        EXPECT_TRUE(Form2->pictureLoading());
        EXPECT_EQ(Form2->Image.size(), QSize(1000, 750));
        // No bitmap exists for the new mode yet; what the surface shows meanwhile is drawn from
        // the reduced picture.
        EXPECT_TRUE(bmp().isNull());
        EXPECT_TRUE(near(surface()->grab().toImage().pixel(500, 350), kRed));
        settle();
        EXPECT_EQ(Form2->Image.size(), QSize(4000, 3000));
        EXPECT_EQ(bmp().size(), QSize(4000, 3000));
        key(Qt::Key_A);
        key(Qt::Key_Space); // one tile: stays
        // What works on the picture itself gets it whole, decoded on demand (here: read ahead before).
        Form2->PicIndex = 0;
        Form2->LoadPic();
        Form2->ShowPic();
        settle();
        EXPECT_EQ(Form2->Image.size(), QSize(1000, 750));
        int ran = 0;
        // While only the reduced picture is there, the call returns null, starts the full decode
        // and keeps the function to run when it is done. Once the whole picture is held, as in the
        // second call, the pointer comes back at once and the function is not run.
        EXPECT_EQ(Form2->fullPicture([&] { ++ran; }), nullptr);
        EXPECT_TRUE(Form2->pictureLoading());
        settle();
        EXPECT_EQ(ran, 1);
        const QImage* whole = Form2->fullPicture([&] { ++ran; });
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(whole->size(), QSize(4000, 3000));
        EXPECT_EQ(Form2->Image.size(), QSize(4000, 3000));
        EXPECT_TRUE(near(whole->pixel(3999, 2999), kRed));
        // Replacing the reduced picture by the whole one must not move what is shown at fit.
        expectPictureRect(QRect(34, 0, 933, 700), kRed);
    }));
}

TEST_F(ViewerTest, AZoomChangeKeepsThePictureWhenItsFileHasGone) {
    writeSolid(pics + "big.jpg", {4000, 3000}, kRed);
    scan();
    EXPECT_TRUE(whileOpen(0, 0, [this] {
        // The test makes sense only while the reduced picture is the one in memory; with all
        // pixels loaded, the zoom change would not need the file.
        ASSERT_EQ(Form2->Image.size(), QSize(1000, 750));
        ASSERT_TRUE(QFile::remove(pics + "big.jpg"));
        // Actual size would need every pixel; the reduced picture is all there is now, and it stays.
        key(Qt::Key_O);
        EXPECT_EQ(Form2->Image.size(), QSize(1000, 750));
        EXPECT_EQ(Form2->pictureSize(), QSize(4000, 3000));
        EXPECT_TRUE(near(bmp().pixel(500, 350), kRed));
        key(Qt::Key_A);
        EXPECT_TRUE(near(bmp().pixel(500, 350), kRed));
    }));
}

TEST_F(ViewerTest, AMinimalWindowAndAnEmptiedListCauseNoHarm) {
    writeSolid(pics + "a.png", {400, 280}, kBlue);
    writeSolid(pics + "b.png", {400, 280}, kRed);
    scan();
    // The smallest possible surface, where scaled sizes and scroll ranges shrink to almost
    // nothing. The zoom, scroll and step keys, a tick and a direct call of Interlace must all get
    // through it.
    Form2->resize(1, 1);
    EXPECT_TRUE(whileOpen(1, 0, [] {
        for (int k : {Qt::Key_O, Qt::Key_W, Qt::Key_H, Qt::Key_Down, Qt::Key_Right, Qt::Key_Space, Qt::Key_A})
            key(k);
        tick();
        Form2->Interlace();
        // A new scan shrank the list under the viewer, then emptied it.
        Form2->resize(400, 300);
        QApplication::processEvents();
        key(Qt::Key_Space);
        ASSERT_EQ(Form2->PicIndex, 1);
        // The current index 1 now lies past the end of the list, and the step has to bring it back
        // to the one tile that is left.
        MyList->Count = 1;
        key(Qt::Key_Backspace);
        EXPECT_EQ(Form2->PicIndex, 0);
        EXPECT_EQ(Form2->windowTitle(), MyList->ImageList[0]->FileName);
        MyList->Count = 0;
        // With no tile at all, the steps, LoadPic and ShowPic must leave a null picture and a null
        // tile pointer instead of reading an entry.
        tick();
        key(Qt::Key_Space);
        key(Qt::Key_Backspace);
        Form2->LoadPic();
        Form2->ShowPic();
        EXPECT_TRUE(Form2->Image.isNull());
        EXPECT_EQ(Form2->MyImage, nullptr);
        // Only the count was changed, so it is put back before the viewer closes and the fixture
        // is taken down, to match the two tiles that were scanned.
        MyList->Count = 2;
    }));
}
