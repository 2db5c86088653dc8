// The monitor test screens of the real program on a 1920 x 1080 virtual X display with openbox: opened from
// the tool bar, walked with Space, Backspace and a click, left with Esc; each screen is a screenshot of the
// display checked against the drawn pattern and its pixel positions. Without Xvfb, openbox, xdotool or
// ImageMagick the test is skipped.

#include "check/CheckPattern.h"
#include "check/CheckPatternExpect.h"
#include "support/TestSupport.h"
#include "support/XSession.h"

#include "core/Skins.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

using xsession::Session;
using xsession::Window;

namespace {

constexpr QSize kScreen(1920, 1080);

// Pixels of `shot` that differ from `expected`.
int differences(const QImage& shot, const QImage& expected) {
    if (shot.size() != expected.size()) return shot.width() * shot.height() + 1;
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF)) ++n;
    return n;
}

bool solid(const QImage& shot, QRgb colour) {
    if (shot.size() != kScreen) return false;
    for (int y = 0; y < shot.height(); y += 5)
        for (int x = 0; x < shot.width(); x += 5)
            if ((shot.pixel(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF)) return false;
    return true;
}

class CheckX11 : public ::testing::Test {
protected:
    void SetUp() override {
        const QString missing = xsession::missingTool();
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString() << " is not installed";
        ASSERT_TRUE(dir.isValid());
        const QString home = dir.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home + "/.local/share/Veldrin"));
        QString why;
        if (!x.start(kScreen, &why)) GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(x.launch(VELDRIN_EXE, home));
        main = x.waitActive(QStringLiteral("VELDRIN 4"));
        ASSERT_TRUE(main.valid()) << "the main window did not come up";
        button = x.waitForToolButton(main, dir.filePath("check-main.png"), toolIcon(3).pixmap(32, 32).toImage());
        ASSERT_GE(button.x(), 0) << "no btnCheck in the tool bar";
        pattern = QImage(kScreen, QImage::Format_RGB32);
        checkpattern::drawTestPattern(pattern, checkpattern::digitFont());
    }

    void TearDown() override {
        if (main.valid())
            x.expectCleanExit();
        else
            x.stop();
    }

    // Opens the screens from the tool bar; the full-screen window they show in.
    Window open() {
        x.click(button);
        Window check;
        Session::poll([&] {
            const Window w = x.active();
            if (w.valid() && w.id != main.id && w.frame == QRect(QPoint(0, 0), kScreen)) check = w;
            return check.valid();
        });
        return check;
    }

    // Waits for the screen to show `page` and checks it; the screenshot is named after the page.
    void expectPage(int page) {
        SCOPED_TRACE(testing::Message() << "screen " << page);
        const QString file = dir.filePath(QStringLiteral("check%1.png").arg(page));
        const QImage shot =
            page == 1 ? x.screenshotUntil(file, [&](const QImage& s) { return differences(s, pattern) == 0; })
                      : x.screenshotUntil(
                            file, [&](const QImage& s) { return solid(s, checkpattern::pageColour(page)); });
        xsession::keepShot(file);
        if (page == 1) {
            EXPECT_EQ(differences(shot, pattern), 0);
            checkexpect::expectFullHdBandsAndRamps(shot);
            checkexpect::expectFullHdDigits(shot);
        } else {
            EXPECT_TRUE(solid(shot, checkpattern::pageColour(page)));
        }
    }

    bool backToMain() {
        return Session::poll([&] { return x.active().id == main.id; });
    }

    QTemporaryDir dir;
    Session x;
    Window main;
    QPoint button;
    QImage pattern;
};

} // namespace

TEST_F(CheckX11, SixScreensBySpaceBackspaceAndClickThenEscape) {
    const Window check = open();
    ASSERT_TRUE(check.valid()) << "no full-screen window";
    // Borderless: the window manager puts no frame around it.
    const QList<int> frame = x.frameExtents(check);
    EXPECT_TRUE(frame.isEmpty() || frame == QList<int>({0, 0, 0, 0})) << frame.size();
    expectPage(1);
    // A held key: the window system repeats it after a moment, but the screens move on once only.
    x.run("xdotool", {"keydown", "space"});
    QThread::msleep(1500);
    x.run("xdotool", {"keyup", "space"});
    expectPage(2);
    x.key("BackSpace");
    expectPage(3);
    x.click({960, 540});
    expectPage(4);
    x.key("space");
    expectPage(5);
    x.key("BackSpace");
    expectPage(6);
    x.key("space");
    EXPECT_TRUE(backToMain()) << "the last screen did not close";

    // Opened again it starts at the pattern; Esc leaves from any screen.
    ASSERT_TRUE(open().valid());
    expectPage(1);
    x.key("space");
    expectPage(2);
    x.key("Escape");
    EXPECT_TRUE(backToMain()) << "Esc did not close the screens";
}
