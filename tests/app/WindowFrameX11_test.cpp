// The restored main window under a real window manager: its frame, not only its inside, must fit on a small
// scaled screen, or the title bar or the status bar is cut off. Offscreen runs start a virtual X server with
// openbox and run this test again on it; without them the test is skipped.

#include "support/MainWindowFixture.h"

#include <QScreen>
#include <QStatusBar>
#include <QWindow>

namespace {

constexpr char kTestName[] = "WindowFrameX11.RestoredWindowWithItsFrameFitsASmallScaledScreen";

using WindowFrameX11 = MainWindowFixture;

} // namespace

TEST_F(WindowFrameX11, RestoredWindowWithItsFrameFitsASmallScaledScreen) {
    if (!testsupport::onRealX()) {
        // 1600 x 1000 pixels at ratio 2: 800 x 500 logical, less than the stored 800 x 600 plus a title bar.
        const testsupport::XRun run = testsupport::rerunOnVirtualX(kTestName, QSize(1600, 1000), true,
                                                                   {QStringLiteral("QT_SCALE_FACTOR=2")});
        if (!run.skipped.isEmpty()) GTEST_SKIP() << run.skipped.toStdString();
        EXPECT_TRUE(run.failure.isEmpty()) << run.failure.toStdString();
        return;
    }

    writeIni("[SYSTEM]\nTSYS_LEFT=0\nTSYS_TOP=0\nTSYS_W=800\nTSYS_H=600\n");
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect area = window->screen()->availableGeometry();
    ASSERT_LE(area.height(), 500);
    const bool framed = testsupport::waitUntil([&] {
        return !window->windowHandle()->frameMargins().isNull() && area.contains(window->frameGeometry());
    }, 10000);
    EXPECT_TRUE(framed) << "frame " << window->frameGeometry().height() << " px tall at y "
                        << window->frameGeometry().y() << " on an area " << area.height() << " px tall";
    // What the window manager really did, read back from the window itself.
    const QRect status = window->statusBar()->geometry().translated(window->geometry().topLeft());
    EXPECT_TRUE(area.contains(status));
}
