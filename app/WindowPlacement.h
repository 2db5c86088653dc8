#pragma once

// Where a restored window goes. Sizes and positions come from a hand-editable file, so any 32-bit value
// may arrive; the arithmetic is done in 64 bits and the result always lies on the given screen area.

#include <QMargins>
#include <QRect>
#include <QSize>

namespace placement {

// The window left, top, width, height as stored, fitted to `available` (the screen's usable area): a size
// larger than the area shrinks to it (never below `minimum` unless the area itself is smaller), and a
// window not wholly inside the area is moved just far enough to be. Values that fit come back unchanged.
QRect fitToScreen(qint64 left, qint64 top, qint64 width, qint64 height, const QRect& available,
                  QSize minimum);

// Once the window manager has framed the window: the client area that keeps the whole frame (`frame`, the
// borders around `client`) on `available`. The frame is fitted as one piece and the client is what it leaves.
QRect fitFramed(const QRect& client, const QMargins& frame, const QRect& available, QSize minimum);

} // namespace placement
