#pragma once

#include <QPoint>
#include <QSize>
#include <Qt>

#include <optional>
#include <vector>

// How the viewer moves through the tile list and across a picture larger than its surface, as plain
// arithmetic the viewer window applies: previous/next with wrap-around, the slideshow's advance, the
// key table (every viewer command, including those of the picture operations), the wheel, key scrolling
// that speeds up while a key is held, and dragging the picture with the left button.
//
// Offsets are the backing bitmap's pixel shown at the surface's top-left corner (x0, y0).
namespace viewernav {

enum class ViewerCommand {
    None, // an unlisted key: it only stops the slideshow
    PrevPic,
    NextPic,
    Close,
    MoveUp,    // picture moves up: more of its lower part (y0 grows)
    MoveDown,  // more of its upper part (y0 shrinks)
    MoveLeft,  // more of its right part (x0 grows)
    MoveRight, // more of its left part (x0 shrinks)
    ZoomFit,
    ZoomFitWidth,
    ZoomFitHeight,
    ZoomActualSize,
    FullScreen, // toggles
    Slideshow,  // starts the slideshow timer
    RotateL,
    RotateR,
    FlipX, // mirror left to right
    FlipY, // mirror top to bottom
    AutoLevel,
    MoveColor, // desaturate
    FanXiang,  // negative
    PLMM,      // soft light
    SaveToFile,
    CopyToClipboard, // menu only, no key
    SetWallpaper,    // menu only, no key
};

// The command of a key press (Qt::Key code). Shift, Ctrl and Alt make no difference. Whatever the
// result, every key press stops a running slideshow first.
ViewerCommand commandForKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The command of a vertical wheel turn: towards the user (negative) is the next picture, anything else
// the previous one.
ViewerCommand commandForWheel(int delta);

// The zoom mode (0 to 3) a zoom command sets; -1 for any other command.
int zoomForCommand(ViewerCommand command);

struct Step {
    int index = 0;
    bool changed = false; // only a changed index needs a reload
};

// Next and previous tile with wrap-around. An empty list (count <= 0) leaves the index alone.
Step nextPic(int index, int count);
Step prevPic(int index, int count);

// The slideshow's next tile, or nothing when the list holds fewer than two tiles (the timer stops).
std::optional<int> slideshowNext(int index, int count);

// Which way the picture moves on screen.
enum class ScrollDir { Up, Down, Left, Right };

std::optional<ScrollDir> scrollDirFor(ViewerCommand command);

constexpr int kScrollStepPixels = 1; // pixels per repaint of a key scroll

// Key scrolling. Each key event moves the picture by one pixel per repaint, 4 repaints on the first
// event, then 7, 10, 13 … while keys stay down; releasing any key starts again at 4. The speed-up is
// shared by all four directions.
class KeyScroll {
public:
    // One key event: the offsets to show one after another, each repainted at once. Empty, and the
    // speed-up untouched, when the picture already shows its edge in that direction. The path ends at
    // the edge, as further steps would only repaint the same view.
    std::vector<QPoint> scroll(ScrollDir dir, QPoint offset, QSize backing, QSize surface);

    void keyReleased() { m_moveSpeed = 0; }
    int moveSpeed() const { return m_moveSpeed; }

private:
    int m_moveSpeed = 0;
};

// A drag can start only when the backing bitmap is wider or higher than the surface.
bool dragCanStart(QSize backing, QSize surface);

// The offset after the pointer moved from `from` to `to`: the picture follows the pointer, kept within
// the bitmap (right/bottom limit first, then 0).
QPoint dragOffset(QPoint offset, QPoint from, QPoint to, QSize backing, QSize surface);

// Drag state of the picture surface. A double-click closes the viewer; the window calls cancel() then.
class PanDrag {
public:
    // A press; true when a drag starts (show the drag cursor).
    bool press(Qt::MouseButton button, QPoint pos, QSize backing, QSize surface);
    // A pointer move; the new offset while dragging with the left button down, else nothing.
    std::optional<QPoint> move(QPoint pos, Qt::MouseButtons buttons, QPoint offset, QSize backing,
                               QSize surface);
    // A release; true when it ended a drag (restore the cursor).
    bool release(Qt::MouseButton button);
    // Rendering or closing ends a drag; true when one was in progress.
    bool cancel();

    bool active() const { return m_draw; }

private:
    bool m_draw = false;
    QPoint m_last;
};

} // namespace viewernav
