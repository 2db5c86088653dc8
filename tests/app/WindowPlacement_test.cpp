/*
 * Checks window placement arithmetic on plain numbers, without opening a window. Tables of cases
 * go through fitToScreen, which takes a position and size, and fitFramed, which takes a client
 * rectangle and its frame margins. The expected results are shrunk when too large and moved when
 * they stick out.
 */
#include "app/WindowPlacement.h"

#include <gtest/gtest.h>

#include <limits>

TEST(WindowPlacement, FittingValuesStayAndOthersComeBackOnScreen) {
    const QRect screen(0, 0, 1600, 1000);
    const QSize minimum(600, 400);
    constexpr qint64 kMax = std::numeric_limits<qint32>::max();
    constexpr qint64 kMin = std::numeric_limits<qint32>::min();
    struct Case {
        const char* what;
        qint64 l, t, w, h;
        QRect expected;
    };
    // The allowed position depends on the fitted size: at width 800 the largest left is 1600 - 800
    // = 800, so 1500 becomes 800.
    const Case cases[] = {
        {"default centred", 400, 200, 800, 600, QRect(400, 200, 800, 600)},
        {"touching the corner", 800, 400, 800, 600, QRect(800, 400, 800, 600)},
        {"huge size", 0, 0, 16777215, 16777215, QRect(0, 0, 1600, 1000)},
        {"far right and down", kMax, kMax, 800, 600, QRect(800, 400, 800, 600)},
        {"far left and up", kMin, kMin, 800, 600, QRect(0, 0, 800, 600)},
        {"everything extreme", kMax, kMin, kMax, kMax, QRect(0, 0, 1600, 1000)},
        {"below the minimum", 10, 10, 5, -7, QRect(10, 10, 600, 400)},
        {"partly off the right", 1500, 100, 800, 600, QRect(800, 100, 800, 600)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placement::fitToScreen(c.l, c.t, c.w, c.h, screen, minimum), c.expected) << c.what;
}

TEST(WindowPlacement, SecondScreenAndTinyScreen) {
    // This screen starts at (1920, 24), so position 0, 0 moves to that corner, not to the desktop
    // origin.
    EXPECT_EQ(placement::fitToScreen(0, 0, 800, 600, QRect(1920, 24, 1280, 1000), QSize(600, 400)),
              QRect(1920, 24, 800, 600));
    // A screen smaller than the minimum size still gets a window that fits it.
    EXPECT_EQ(placement::fitToScreen(50, 50, 800, 600, QRect(0, 0, 500, 300), QSize(600, 400)),
              QRect(0, 0, 500, 300));
}

TEST(WindowPlacement, TheFrameIsKeptOnTheScreenToo) {
    const QRect screen(0, 0, 800, 500);
    // Left, top, right, bottom: the client gets at most 800 - 8 = 792 by 500 - 28 = 472, starting
    // at (4, 24).
    const QMargins frame(4, 24, 4, 4);
    const QSize minimum(300, 200);
    struct Case {
        const char* what;
        QRect client, expected;
    };
    // Far borders count too: top 300 becomes 500 - 4 - 200 = 296.
    const Case cases[] = {
        {"fits with its frame", QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},
        {"as tall as the screen", QRect(0, 0, 800, 500), QRect(4, 24, 792, 472)},
        {"frame over the top", QRect(50, 10, 400, 300), QRect(50, 24, 400, 300)},
        {"bottom border off", QRect(50, 300, 400, 200), QRect(50, 296, 400, 200)},
        {"right border off", QRect(700, 100, 400, 300), QRect(396, 100, 400, 300)},
    };
    for (const Case& c : cases) {
        const QRect got = placement::fitFramed(c.client, frame, screen, minimum);
        EXPECT_EQ(got, c.expected) << c.what;
        // Tests the outer rectangle itself, independently of the expected values in the table.
        EXPECT_TRUE(screen.contains(got.marginsAdded(frame))) << c.what;
    }
}
