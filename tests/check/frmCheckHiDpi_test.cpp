// The monitor screens on a screen scaled to 2: drawn in device pixels, so every bar and band of the pattern
// is as many screen pixels wide as on an unscaled screen.

#include "check/CheckPattern.h"
#include "check/frmCheck.h"

#include "support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Before the application object exists (the test's main makes it).
const bool scaled = [] {
    setenv("QT_SCALE_FACTOR", "2", 1);
    return true;
}();

} // namespace

TEST(frmCheckHiDpi, ThePatternAndTheColoursAreDrawnInDevicePixels) {
    ASSERT_TRUE(scaled);
    QWidget owner;
    TfrmCheck check(&owner);
    check.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&check));
    ASSERT_TRUE(testsupport::waitUntil([&] { return check.isFullScreen(); }));
    QApplication::processEvents();
    ASSERT_EQ(check.devicePixelRatio(), 2);
    const QSize device = check.screen()->geometry().size() * 2;
    ASSERT_EQ(check.bitmap().size(), device);
    QImage expected(device, QImage::Format_RGB32);
    checkpattern::drawTestPattern(expected, checkpattern::digitFont());
    EXPECT_TRUE(check.bitmap().convertToFormat(QImage::Format_RGB32) == expected);
    // What the window shows is the pattern, one bitmap pixel per screen pixel.
    const QImage shown = check.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), device);
    EXPECT_TRUE(shown == expected);

    QTest::keyClick(&check, Qt::Key_Space);
    EXPECT_EQ(check.bitmap().size(), device);
    const QImage red = check.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(red.size(), device);
    EXPECT_EQ(red.pixel(device.width() - 1, device.height() - 1), qRgb(255, 0, 0));
}
