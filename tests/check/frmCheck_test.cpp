/*
 * Drives the full-screen monitor test window with synthetic key and mouse events and checks its
 * page number, its bitmap and whether it is still visible. Most tests show a window of their own
 * and wait until it is exposed and full screen, because the sizes and pixels compared afterwards
 * depend on that. One test goes through the main window's tool bar instead, and the last sends key
 * events with chosen time stamps to imitate a held key.
 */
#include "check/frmCheck.h"

#include "check/CheckPattern.h"
#include "support/MainWindowFixture.h"

#include <QKeyEvent>
#include <QTest>

namespace {

// Samples every 13th row and column plus the last pixel, which the steps may miss. A null image
// has no pixels to compare, so it is refused first instead of passing with empty loops.
bool solid(const QImage& img, QRgb c) {
    if (img.isNull()) return false;
    for (int y = 0; y < img.height(); y += 13)
        for (int x = 0; x < img.width(); x += 13)
            if (img.pixel(x, y) != c) return false;
    return img.pixel(img.width() - 1, img.height() - 1) == c;
}

// A failed ASSERT in here ends this helper alone; the calling test carries on.
void showAndWait(TfrmCheck& check) {
    check.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&check));
    ASSERT_TRUE(testsupport::waitUntil([&] { return check.isFullScreen(); }));
    QApplication::processEvents();
}

} // namespace

TEST(frmCheck, SpaceWalksSixScreensThenCloses) {
    QWidget owner;
    TfrmCheck check(&owner);
    EXPECT_TRUE(check.windowFlags() & Qt::FramelessWindowHint);
    showAndWait(check);
    EXPECT_EQ(check.curPage, 1);
    const QSize screen = check.screen()->geometry().size();
    EXPECT_EQ(check.size(), screen);
    ASSERT_EQ(check.bitmap().size(), screen);
    QImage expected(screen, QImage::Format_RGB32);
    checkpattern::drawTestPattern(expected, checkpattern::digitFont());
    EXPECT_EQ(check.bitmap(), expected);
    // What the window shows is the bitmap.
    EXPECT_EQ(check.grab().toImage().convertToFormat(QImage::Format_RGB32), expected);

    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255),
                            qRgb(0, 0, 0)};
    for (int i = 0; i < 5; ++i) {
        // Space and Backspace take turns and both go forward: i = 0 leads to page 2 (red), i = 4
        // to page 6 (black).
        QTest::keyClick(&check, i % 2 ? Qt::Key_Backspace : Qt::Key_Space);
        EXPECT_EQ(check.curPage, i + 2);
        EXPECT_TRUE(solid(check.bitmap(), colours[i])) << i;
        // Other keys and modifiers play no part; a held key does not race on.
        QTest::keyClick(&check, Qt::Key_Right);
        // The last argument flags the press as auto-repeat. keyClick has already released its key,
        // so this press must be ignored on the strength of the event itself.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(&check, &repeat);
        EXPECT_EQ(check.curPage, i + 2);
    }
    // From page 6 the next step closes the window and puts the page back to 1; Shift makes no
    // difference.
    QTest::keyClick(&check, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_FALSE(check.isVisible());
    EXPECT_EQ(check.curPage, 1);
    // A click that arrives while it goes away changes nothing.
    check.Image1Click();
    EXPECT_EQ(check.curPage, 1);
}

TEST(frmCheck, ClicksAdvanceAndEscapeClosesFromAnyScreen) {
    QWidget owner;
    TfrmCheck check(&owner);
    showAndWait(check);
    QWidget* image = check.findChild<QWidget*>("Image1");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->geometry(), check.rect());
    QTest::mouseClick(image, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseClick(image, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    EXPECT_EQ(check.curPage, 3);
    EXPECT_TRUE(solid(check.bitmap(), qRgb(0, 255, 0)));
    QTest::keyClick(&check, Qt::Key_Escape);
    EXPECT_FALSE(check.isVisible());
    // Showing it again starts at the pattern.
    showAndWait(check);
    EXPECT_EQ(check.curPage, 1);
    EXPECT_FALSE(solid(check.bitmap(), qRgb(0, 255, 0)));
}

class CheckButton : public MainWindowFixture {};

TEST_F(CheckButton, ToolBarButtonOpensTheScreensModally) {
    open();
    bool seen = false;
    // Set up before the click, because `seen` is checked as soon as the click returns.
    testsupport::whenModal([&](QWidget* w) {
        auto* check = qobject_cast<TfrmCheck*>(w);
        if (check) {
            testsupport::waitUntil([&] { return check->isFullScreen(); }, 5000);
            seen = check->parentWidget() == window && check->isFullScreen() && check->curPage == 1;
        }
        // Sent to a modal window of any type, so that an unexpected one is also asked to close and
        // the test can fail on `seen`.
        QTest::keyClick(w, Qt::Key_Escape);
    });
    QTest::mouseClick(window->btnCheck, Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(frmCheck, AHeldKeyMovesOnOnceWhateverTheWindowSystemSends) {
    QWidget owner;
    TfrmCheck check(&owner);
    showAndWait(check);
    // The auto-repeat flag stays off here, so the window has to recognise a held key from the
    // order of events and their time stamps.
    const auto send = [&](QEvent::Type type, int key, quint64 time) {
        QKeyEvent e(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        e.setTimestamp(time);
        QApplication::sendEvent(&check, &e);
    };
    send(QEvent::KeyPress, Qt::Key_Space, 1000);
    EXPECT_EQ(check.curPage, 2);
    // X repeats a held key as release and press pairs with one time stamp, not always flagged as repeats.
    for (quint64 t = 1500; t < 1700; t += 40) {
        send(QEvent::KeyRelease, Qt::Key_Space, t);
        send(QEvent::KeyPress, Qt::Key_Space, t);
    }
    EXPECT_EQ(check.curPage, 2);
    // The real release: no press with the same time stamp follows it.
    send(QEvent::KeyRelease, Qt::Key_Space, 1720);
    // Presses with no release between them: the key is still held.
    send(QEvent::KeyPress, Qt::Key_Backspace, 2000);
    send(QEvent::KeyPress, Qt::Key_Backspace, 2040);
    send(QEvent::KeyPress, Qt::Key_Backspace, 2080);
    EXPECT_EQ(check.curPage, 3);
    send(QEvent::KeyRelease, Qt::Key_Backspace, 2100);
    // Pressed again after letting go: the next screen.
    send(QEvent::KeyPress, Qt::Key_Space, 2400);
    send(QEvent::KeyRelease, Qt::Key_Space, 2480);
    // This press comes 120 ms after its release, not at the same time, so it counts: 3, then 4 at
    // 2400, then 5.
    send(QEvent::KeyPress, Qt::Key_Space, 2600);
    EXPECT_EQ(check.curPage, 5);
}
