/*
 * Turns viewer input into commands, list positions and picture offsets by table lookup and plain
 * arithmetic, without drawing or loading. A key becomes a command, which then maps to a zoom mode
 * or to a scroll direction for KeyScroll. Offsets and sizes come in with each call and the new
 * offset goes back to the caller, who has to pass it in again next time. Between calls only the
 * scroll speed-up, the drag flag and the last pointer position are kept.
 */
#include "ViewerNavigation.h"

#include <algorithm>

namespace viewernav {

ViewerCommand commandForKey(int key, Qt::KeyboardModifiers /*modifiers*/) {
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_PageUp:
        return ViewerCommand::PrevPic;
    case Qt::Key_Escape:
        return ViewerCommand::Close;
    case Qt::Key_Space:
    case Qt::Key_PageDown:
        return ViewerCommand::NextPic;
    // Arrows name the part of the picture the user wants to see, so the picture moves the other way.
    case Qt::Key_Left:
        return ViewerCommand::MoveRight;
    case Qt::Key_Up:
        return ViewerCommand::MoveDown;
    case Qt::Key_Right:
        return ViewerCommand::MoveLeft;
    case Qt::Key_Down:
        return ViewerCommand::MoveUp;
    case Qt::Key_A:
        return ViewerCommand::ZoomFit;
    case Qt::Key_B:
        return ViewerCommand::MoveColor;
    case Qt::Key_F:
        return ViewerCommand::FullScreen;
    case Qt::Key_G:
        return ViewerCommand::PLMM;
    case Qt::Key_H:
        return ViewerCommand::ZoomFitHeight;
    case Qt::Key_L:
        return ViewerCommand::RotateL;
    case Qt::Key_M:
        return ViewerCommand::FanXiang;
    case Qt::Key_O:
        return ViewerCommand::ZoomActualSize;
    case Qt::Key_P:
        return ViewerCommand::Slideshow;
    case Qt::Key_R:
        return ViewerCommand::RotateR;
    case Qt::Key_S:
        return ViewerCommand::SaveToFile;
    case Qt::Key_V:
        return ViewerCommand::AutoLevel;
    case Qt::Key_W:
        return ViewerCommand::ZoomFitWidth;
    // X mirrors top to bottom and Y left to right: the letter is the axis mirrored about, so the
    // pairing with FlipY and FlipX is crosswise.
    case Qt::Key_X:
        return ViewerCommand::FlipY;
    case Qt::Key_Y:
        return ViewerCommand::FlipX;
    default:
        return ViewerCommand::None;
    }
}

ViewerCommand commandForWheel(int delta) {
    return delta < 0 ? ViewerCommand::NextPic : ViewerCommand::PrevPic;
}

// ZoomFit yields 0, a valid mode, so test the result against -1 and not for being non-zero.
int zoomForCommand(ViewerCommand command) {
    switch (command) {
    case ViewerCommand::ZoomFit:
        return 0;
    case ViewerCommand::ZoomFitWidth:
        return 1;
    case ViewerCommand::ZoomFitHeight:
        return 2;
    case ViewerCommand::ZoomActualSize:
        return 3;
    default:
        return -1;
    }
}

// With 5 tiles, index 4 wraps to 0. With a single tile, index 0 leads back to 0 and changed stays
// false.
Step nextPic(int index, int count) {
    if (count <= 0) return {index, false};
    const int next = index < count - 1 ? index + 1 : 0;
    return {next, next != index};
}

Step prevPic(int index, int count) {
    if (count <= 0) return {index, false};
    // An index past the end can only come from a list that shrank; land on its last tile.
    const int prev = index < 1 ? count - 1 : std::min(index - 1, count - 1);
    return {prev, prev != index};
}

std::optional<int> slideshowNext(int index, int count) {
    if (count < 2) return std::nullopt;
    // The changed flag can be dropped: with two or more tiles nextPic never returns the index it
    // was given.
    return nextPic(index, count).index;
}

std::optional<ScrollDir> scrollDirFor(ViewerCommand command) {
    switch (command) {
    case ViewerCommand::MoveUp:
        return ScrollDir::Up;
    case ViewerCommand::MoveDown:
        return ScrollDir::Down;
    case ViewerCommand::MoveLeft:
        return ScrollDir::Left;
    case ViewerCommand::MoveRight:
        return ScrollDir::Right;
    default:
        return std::nullopt;
    }
}

std::vector<QPoint> KeyScroll::scroll(ScrollDir dir, QPoint offset, QSize backing, QSize surface) {
    // The axis the direction works on, and whether the offset grows along it.
    const bool vertical = dir == ScrollDir::Up || dir == ScrollDir::Down;
    const bool grows = dir == ScrollDir::Up || dir == ScrollDir::Left;
    int pos = vertical ? offset.y() : offset.x();
    // Largest offset that still fills the surface; negative when the bitmap is smaller, so an
    // offset of 0 already counts as being at the edge.
    const int limit = vertical ? backing.height() - surface.height() : backing.width() - surface.width();

    // Tested before the speed is raised, so pushing against an edge does not build up speed.
    if (grows ? pos >= limit : pos <= 0) return {};
    m_moveSpeed += 3;

    std::vector<QPoint> path;
    // The bound is inclusive, giving one step more than m_moveSpeed. With offset 0 and limit 10,
    // the first event yields 1 to 4 and the second 5 to 10, stopping one short of its 7 steps.
    for (int i = 0; i <= m_moveSpeed; ++i) {
        pos = grows ? std::min(pos + kScrollStepPixels, limit) : std::max(pos - kScrollStepPixels, 0);
        path.push_back(vertical ? QPoint(offset.x(), pos) : QPoint(pos, offset.y()));
        if (pos == (grows ? limit : 0)) break;
    }
    return path;
}

bool dragCanStart(QSize backing, QSize surface) {
    return backing.height() > surface.height() || backing.width() > surface.width();
}

QPoint dragOffset(QPoint offset, QPoint from, QPoint to, QSize backing, QSize surface) {
    auto follow = [](int o, int f, int t, int bitmap, int view) {
        // Worked in 64 bits so that the sum cannot overflow. With offset 190, a pointer going from
        // 300 to 250 gives 240, cut to 200 for a 1000 pixel bitmap in an 800 pixel view.
        qint64 v = qint64(o) + f - t;
        if (v + view > bitmap) v = qint64(bitmap) - view;
        if (v < 0) v = 0;
        return int(v);
    };
    return QPoint(follow(offset.x(), from.x(), to.x(), backing.width(), surface.width()),
                  follow(offset.y(), from.y(), to.y(), backing.height(), surface.height()));
}

bool PanDrag::press(Qt::MouseButton button, QPoint pos, QSize backing, QSize surface) {
    // A refused press leaves the state alone, so pressing another button does not disturb a drag
    // in progress.
    if (button != Qt::LeftButton || !dragCanStart(backing, surface)) return false;
    m_draw = true;
    m_last = pos;
    return true;
}

std::optional<QPoint> PanDrag::move(QPoint pos, Qt::MouseButtons buttons, QPoint offset, QSize backing,
                                    QSize surface) {
    if (!m_draw || !(buttons & Qt::LeftButton)) return std::nullopt;
    const QPoint next = dragOffset(offset, m_last, pos, backing, surface);
    // Moves on even when the offset was held at an edge, so the picture follows at once when the
    // pointer turns back.
    m_last = pos;
    return next;
}

bool PanDrag::release(Qt::MouseButton button) {
    if (button != Qt::LeftButton) return false;
    return cancel();
}

bool PanDrag::cancel() {
    const bool was = m_draw;
    m_draw = false;
    return was;
}

} // namespace viewernav
