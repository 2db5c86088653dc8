#include "viewer/ViewerNavigation.h"

#include <gtest/gtest.h>

using namespace viewernav;
using C = ViewerCommand;

TEST(ViewerNavigation, StepsWrapAroundTheList) {
    struct Case {
        int index, count;
        Step next, prev;
    };
    const Case cases[] = {
        {0, 5, {1, true}, {4, true}},
        {4, 5, {0, true}, {3, true}},
        {2, 5, {3, true}, {1, true}},
        {0, 2, {1, true}, {1, true}},
        {1, 2, {0, true}, {0, true}},
        // One tile: nothing changes, nothing is reloaded.
        {0, 1, {0, false}, {0, false}},
        // No tiles: the index is left alone rather than pointing before the list.
        {0, 0, {0, false}, {0, false}},
        // An index past the end lands back inside.
        {7, 5, {0, true}, {4, true}},
    };
    for (const auto& c : cases) {
        const Step n = nextPic(c.index, c.count), p = prevPic(c.index, c.count);
        EXPECT_EQ(n.index, c.next.index) << c.index << "/" << c.count;
        EXPECT_EQ(n.changed, c.next.changed) << c.index << "/" << c.count;
        EXPECT_EQ(p.index, c.prev.index) << c.index << "/" << c.count;
        EXPECT_EQ(p.changed, c.prev.changed) << c.index << "/" << c.count;
    }
}

TEST(ViewerNavigation, SlideshowNeedsTwoTiles) {
    EXPECT_EQ(slideshowNext(0, 0), std::nullopt);
    EXPECT_EQ(slideshowNext(0, 1), std::nullopt);
    // Two tiles alternate for ever.
    int index = 0;
    for (int expected : {1, 0, 1, 0}) {
        index = slideshowNext(index, 2).value();
        EXPECT_EQ(index, expected);
    }
    EXPECT_EQ(slideshowNext(9, 10), 0);
    EXPECT_EQ(slideshowNext(3, 10), 4);
}

TEST(ViewerNavigation, KeyTable) {
    const std::pair<int, C> table[] = {
        {Qt::Key_Backspace, C::PrevPic},
        {Qt::Key_PageUp, C::PrevPic},
        {Qt::Key_Escape, C::Close},
        {Qt::Key_Space, C::NextPic},
        {Qt::Key_PageDown, C::NextPic},
        {Qt::Key_Left, C::MoveRight},
        {Qt::Key_Up, C::MoveDown},
        {Qt::Key_Right, C::MoveLeft},
        {Qt::Key_Down, C::MoveUp},
        {Qt::Key_A, C::ZoomFit},
        {Qt::Key_B, C::MoveColor},
        {Qt::Key_F, C::FullScreen},
        {Qt::Key_G, C::PLMM},
        {Qt::Key_H, C::ZoomFitHeight},
        {Qt::Key_L, C::RotateL},
        {Qt::Key_M, C::FanXiang},
        {Qt::Key_O, C::ZoomActualSize},
        {Qt::Key_P, C::Slideshow},
        {Qt::Key_R, C::RotateR},
        {Qt::Key_S, C::SaveToFile},
        {Qt::Key_V, C::AutoLevel},
        {Qt::Key_W, C::ZoomFitWidth},
        {Qt::Key_X, C::FlipY},
        {Qt::Key_Y, C::FlipX},
        // Unlisted keys only stop the slideshow; copying has no key.
        {Qt::Key_C, C::None},
        {Qt::Key_Q, C::None},
        {Qt::Key_Return, C::None},
        {Qt::Key_1, C::None},
        {Qt::Key_Home, C::None},
        {Qt::Key_Shift, C::None},
    };
    for (const auto& [key, command] : table) {
        EXPECT_EQ(commandForKey(key), command) << std::hex << key;
        // Modifiers make no difference: Shift+S and Ctrl+S both save.
        for (auto mods :
             {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::ControlModifier),
              Qt::KeyboardModifiers(Qt::AltModifier | Qt::ShiftModifier)})
            EXPECT_EQ(commandForKey(key, mods), command) << std::hex << key;
    }
}

TEST(ViewerNavigation, WheelZoomAndScrollMapping) {
    EXPECT_EQ(commandForWheel(-120), C::NextPic);
    EXPECT_EQ(commandForWheel(-1), C::NextPic);
    EXPECT_EQ(commandForWheel(0), C::PrevPic);
    EXPECT_EQ(commandForWheel(120), C::PrevPic);

    EXPECT_EQ(zoomForCommand(C::ZoomFit), 0);
    EXPECT_EQ(zoomForCommand(C::ZoomFitWidth), 1);
    EXPECT_EQ(zoomForCommand(C::ZoomFitHeight), 2);
    EXPECT_EQ(zoomForCommand(C::ZoomActualSize), 3);
    EXPECT_EQ(zoomForCommand(C::RotateL), -1);

    // The Down arrow shows more of the lower part: the picture moves up, y0 grows.
    EXPECT_EQ(scrollDirFor(commandForKey(Qt::Key_Down)), ScrollDir::Up);
    EXPECT_EQ(scrollDirFor(commandForKey(Qt::Key_Up)), ScrollDir::Down);
    EXPECT_EQ(scrollDirFor(commandForKey(Qt::Key_Right)), ScrollDir::Left);
    EXPECT_EQ(scrollDirFor(commandForKey(Qt::Key_Left)), ScrollDir::Right);
    EXPECT_EQ(scrollDirFor(C::NextPic), std::nullopt);
}

namespace {
// Every step moves exactly one pixel along one axis.
void expectPixelSteps(QPoint from, const std::vector<QPoint>& path) {
    QPoint prev = from;
    for (const QPoint& p : path) {
        EXPECT_EQ((p - prev).manhattanLength(), 1)
            << prev.x() << "," << prev.y() << " -> " << p.x() << "," << p.y();
        prev = p;
    }
}
} // namespace

TEST(ViewerNavigation, HeldKeyAcceleratesAndStopsAtTheEdge) {
    const QSize backing(1000, 3000), surface(1000, 700);
    KeyScroll scroll;
    QPoint at(0, 0);
    // Moves of 4, 7, 10 pixels while the key is held.
    for (int expected : {4, 7, 10}) {
        const auto path = scroll.scroll(ScrollDir::Up, at, backing, surface);
        ASSERT_EQ(int(path.size()), expected);
        expectPixelSteps(at, path);
        at = path.back();
    }
    EXPECT_EQ(at, QPoint(0, 21));
    EXPECT_EQ(scroll.moveSpeed(), 9);
    // Release starts again at 4.
    scroll.keyReleased();
    auto path = scroll.scroll(ScrollDir::Down, at, backing, surface);
    ASSERT_EQ(path.size(), 4u);
    EXPECT_EQ(path.back(), QPoint(0, 17));

    // Close to the bottom the path ends there: y0 = bitmap height - surface height.
    scroll.keyReleased();
    path = scroll.scroll(ScrollDir::Up, QPoint(0, 2298), backing, surface);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path.back(), QPoint(0, 2300));
    EXPECT_EQ(scroll.moveSpeed(), 3);
    // At the edge further events return at once and leave the acceleration alone.
    EXPECT_TRUE(scroll.scroll(ScrollDir::Up, QPoint(0, 2300), backing, surface).empty());
    EXPECT_EQ(scroll.moveSpeed(), 3);
    EXPECT_TRUE(scroll.scroll(ScrollDir::Down, QPoint(0, 0), backing, surface).empty());
    EXPECT_EQ(scroll.moveSpeed(), 3);
}

TEST(ViewerNavigation, HorizontalScrollSharesTheAcceleration) {
    const QSize backing(4000, 700), surface(1000, 700);
    KeyScroll scroll;
    auto path = scroll.scroll(ScrollDir::Left, QPoint(100, 0), backing, surface);
    ASSERT_EQ(path.size(), 4u);
    EXPECT_EQ(path.back(), QPoint(104, 0));
    // Changing direction while a key is held keeps the speed: 7 steps now.
    path = scroll.scroll(ScrollDir::Right, path.back(), backing, surface);
    ASSERT_EQ(path.size(), 7u);
    expectPixelSteps(QPoint(104, 0), path);
    EXPECT_EQ(path.back(), QPoint(97, 0));
    // Vertical keys do nothing on a bitmap exactly as high as the surface.
    EXPECT_TRUE(scroll.scroll(ScrollDir::Up, QPoint(97, 0), backing, surface).empty());
    // Near the left edge the picture stops at 0.
    path = scroll.scroll(ScrollDir::Right, QPoint(2, 0), backing, surface);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path.back(), QPoint(0, 0));
}

TEST(ViewerNavigation, FittedPictureNeitherScrollsNorDrags) {
    const QSize s(1000, 700);
    KeyScroll scroll;
    for (auto dir : {ScrollDir::Up, ScrollDir::Down, ScrollDir::Left, ScrollDir::Right})
        EXPECT_TRUE(scroll.scroll(dir, QPoint(0, 0), s, s).empty());
    EXPECT_EQ(scroll.moveSpeed(), 0);
    EXPECT_FALSE(dragCanStart(s, s));
    PanDrag drag;
    EXPECT_FALSE(drag.press(Qt::LeftButton, QPoint(10, 10), s, s));
    EXPECT_FALSE(drag.active());
}

TEST(ViewerNavigation, DragFollowsThePointerWithinTheBitmap) {
    const QSize backing(4000, 3000), surface(1000, 700);
    struct Case {
        QPoint offset, from, to, expected;
    };
    const Case cases[] = {
        {{100, 100}, {50, 50}, {30, 20}, {120, 130}},     // pointer left/up: picture follows, offset grows
        {{100, 100}, {50, 50}, {80, 90}, {70, 60}},       // pointer right/down
        {{10, 10}, {50, 50}, {500, 500}, {0, 0}},         // past the top-left
        {{2990, 2290}, {500, 500}, {0, 0}, {3000, 2300}}, // past the bottom-right
    };
    for (const auto& c : cases)
        EXPECT_EQ(dragOffset(c.offset, c.from, c.to, backing, surface), c.expected);
    // A bitmap narrower than the surface clamps to 0, never negative.
    EXPECT_EQ(dragOffset(QPoint(0, 0), QPoint(50, 0), QPoint(0, 0), QSize(500, 3000), surface), QPoint(0, 0));
    EXPECT_TRUE(dragCanStart(QSize(1000, 701), surface));
    EXPECT_TRUE(dragCanStart(QSize(1001, 700), surface));
}

TEST(ViewerNavigation, DragStateFollowsButtons) {
    const QSize backing(1000, 3000), surface(1000, 700);
    PanDrag drag;
    EXPECT_FALSE(drag.press(Qt::RightButton, QPoint(10, 10), backing, surface));
    EXPECT_FALSE(drag.move(QPoint(10, 0), Qt::LeftButton, QPoint(0, 0), backing, surface));

    ASSERT_TRUE(drag.press(Qt::LeftButton, QPoint(10, 100), backing, surface));
    EXPECT_TRUE(drag.active());
    EXPECT_EQ(drag.move(QPoint(10, 60), Qt::LeftButton, QPoint(0, 0), backing, surface), QPoint(0, 40));
    // The last point moves on with each event.
    EXPECT_EQ(drag.move(QPoint(10, 50), Qt::LeftButton, QPoint(0, 40), backing, surface), QPoint(0, 50));
    // Moving without the left button does nothing.
    EXPECT_EQ(drag.move(QPoint(10, 0), Qt::NoButton, QPoint(0, 50), backing, surface), std::nullopt);
    EXPECT_FALSE(drag.release(Qt::RightButton));
    EXPECT_TRUE(drag.active());
    EXPECT_TRUE(drag.release(Qt::LeftButton));
    EXPECT_FALSE(drag.active());
    EXPECT_FALSE(drag.release(Qt::LeftButton));

    // A render or a double-click ends the drag.
    ASSERT_TRUE(drag.press(Qt::LeftButton, QPoint(0, 0), backing, surface));
    EXPECT_TRUE(drag.cancel());
    EXPECT_FALSE(drag.cancel());
    EXPECT_EQ(drag.move(QPoint(0, 50), Qt::LeftButton, QPoint(0, 0), backing, surface), std::nullopt);
}
