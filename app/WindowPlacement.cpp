/*
 * Clamps a window's rectangle into a screen area, size before position, because the room left for
 * moving depends on the final size.
 */
#include "app/WindowPlacement.h"

#include <algorithm>

namespace placement {

namespace {

qint64 fitSpan(qint64 wanted, qint64 minimum, qint64 room) {
    // With minimum 400 and room 300 the lower bound drops to 300.
    const qint64 lower = std::min(minimum, room);
    return std::clamp(wanted, lower, std::max(lower, room));
}

qint64 fitStart(qint64 wanted, qint64 span, qint64 first, qint64 room) {
    // Span 800 in room 1000 from 0 allows starts 0 to 200, so 500 becomes 200.
    return std::clamp(wanted, first, first + std::max<qint64>(0, room - span));
}

} // namespace

QRect fitToScreen(qint64 left, qint64 top, qint64 width, qint64 height, const QRect& available,
                  QSize minimum) {
    const qint64 w = fitSpan(width, minimum.width(), available.width());
    const qint64 h = fitSpan(height, minimum.height(), available.height());
    const qint64 x = fitStart(left, w, available.left(), available.width());
    const qint64 y = fitStart(top, h, available.top(), available.height());
    return QRect(int(x), int(y), int(w), int(h));
}

QRect fitFramed(const QRect& client, const QMargins& frame, const QRect& available, QSize minimum) {
    const QRect outer = client.marginsAdded(frame);
    const QSize border(frame.left() + frame.right(), frame.top() + frame.bottom());
    // The minimum is meant for the client, so the borders are added to it before the outer
    // rectangle is fitted.
    const QRect fitted = fitToScreen(outer.x(), outer.y(), outer.width(), outer.height(), available,
                                     minimum + border);
    return fitted.marginsRemoved(frame);
}

} // namespace placement
