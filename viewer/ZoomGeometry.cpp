/*
 * Works out how large a picture is drawn, how large a bitmap must hold it and how far that bitmap
 * can be panned. The layout step clamps negative sizes to zero, lets one mode function rewrite its
 * local sizes in place, then centres the result. The pan functions start from the backing size so
 * obtained.
 */
#include "ZoomGeometry.h"

#include <algorithm>
#include <climits>

namespace zoomgeom {

namespace {

int saturate(qint64 v) {
    return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

} // namespace

ZoomMode zoomModeFrom(int tsZoom) {
    switch (tsZoom) {
    case 1:
        return FitWidth;
    case 2:
        return FitHeight;
    case 3:
        return ActualSize;
    default:
        return Fit;
    }
}

void Type0(int& x, int& y, int w, int h) {
    if (x == 0 || y == 0) return;
    // Proportions equal to the area's take the fit-width branch.
    if (qint64(x) * h >= qint64(y) * w) {
        // The height is computed first because it needs the old x: 400 × 200 in 100 × 100 gives
        // 200 * 100 / 400 = 50, so 100 × 50.
        y = saturate(qint64(y) * w / x);
        x = w;
    } else {
        x = saturate(qint64(x) * h / y);
        y = h;
    }
}

void Type1(int& x, int& y, int& w, int& h) {
    if (x == 0) return;
    y = saturate(qint64(w) * y / x);
    x = w;
    // The backing only grows: 100 × 300 at width 200 becomes 600 high, so a 150-high area gets a
    // 200 × 600 bitmap.
    h = std::max(h, y);
}

void Type2(int& x, int& y, int& w, int& h) {
    if (y == 0) return;
    x = saturate(qint64(h) * x / y);
    y = h;
    w = std::max(w, x);
}

void Type3(int& x, int& y, int& w, int& h) {
    w = std::max(w, x);
    h = std::max(h, y);
}

ZoomLayout layoutPicture(int tsZoom, QSize picture, QSize visible) {
    ZoomLayout l;
    l.mode = zoomModeFrom(tsZoom);
    int x = std::max(0, picture.width()), y = std::max(0, picture.height());
    int w = std::max(0, visible.width()), h = std::max(0, visible.height());
    switch (l.mode) {
    case Fit:
        Type0(x, y, w, h);
        break;
    case FitWidth:
        Type1(x, y, w, h);
        break;
    case FitHeight:
        Type2(x, y, w, h);
        break;
    case ActualSize:
        Type3(x, y, w, h);
        break;
    }
    l.displayed = QSize(x, y);
    l.backing = QSize(w, h);
    // Adding 1 before halving sends the odd pixel left or top: a margin of 5 starts at 3.
    l.drawAt = QPoint(saturate((qint64(w) - x + 1) / 2), saturate((qint64(h) - y + 1) / 2));
    return l;
}

QPoint maxPanOffset(QSize backing, QSize surface) {
    return QPoint(saturate(std::max<qint64>(0, qint64(backing.width()) - surface.width())),
                  saturate(std::max<qint64>(0, qint64(backing.height()) - surface.height())));
}

QPoint clampPanOffset(QPoint offset, QSize backing, QSize surface) {
    const QPoint most = maxPanOffset(backing, surface);
    // The upper bounds are never negative, as std::clamp requires.
    return QPoint(std::clamp(offset.x(), 0, most.x()), std::clamp(offset.y(), 0, most.y()));
}

} // namespace zoomgeom
