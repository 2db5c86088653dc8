#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Zoom geometry of the viewer. A picture of x × y is scaled for a visible area of w × h by one of four
// modes; the result is the displayed picture size and the size of the backing bitmap that holds it,
// centred on the background. The backing bitmap is never smaller than the visible area: where it is
// larger, the user pans across it with the offset (x0, y0) of the pixel shown at the top-left corner,
// which runs from 0 to the bitmap's excess over the surface.
//
// Integer arithmetic throughout: divisions truncate toward zero, the odd pixel of an uneven margin goes
// to the left or top. Products are formed in 64 bits; sizes too large for an int saturate at INT_MAX
// (fit width of a hair-thin strip), so nothing wraps round to a negative size.
namespace zoomgeom {

enum ZoomMode : int { Fit = 0, FitWidth = 1, FitHeight = 2, ActualSize = 3 };

// The mode a stored zoom value selects: 1, 2 and 3 as they are, every other value fit.
ZoomMode zoomModeFrom(int tsZoom);

// In-place forms of the four modes. x, y enter as the picture size and leave as the displayed size;
// w, h enter as the visible area and leave as the backing-bitmap size (Type0 keeps the visible area).
// A zero picture width or height leaves everything unchanged instead of dividing by it.
void Type0(int& x, int& y, int w, int h);
void Type1(int& x, int& y, int& w, int& h);
void Type2(int& x, int& y, int& w, int& h);
void Type3(int& x, int& y, int& w, int& h);

struct ZoomLayout {
    ZoomMode mode = Fit;
    QSize displayed; // the picture as drawn
    QSize backing;   // the backing bitmap, filled with the background first
    QPoint drawAt; // top-left of the picture inside the backing bitmap (may be negative for a 0-wide picture)

    QRect pictureRect() const { return QRect(drawAt, displayed); }
};

// Everything a render needs: the mode for tsZoom applied to the picture and the visible area.
// Negative sizes count as 0.
ZoomLayout layoutPicture(int tsZoom, QSize picture, QSize visible);

// Largest pan offset for a backing bitmap seen through a surface; (0, 0) where the bitmap fits.
QPoint maxPanOffset(QSize backing, QSize surface);

// Keeps an offset inside 0 … maxPanOffset on both axes.
QPoint clampPanOffset(QPoint offset, QSize backing, QSize surface);

} // namespace zoomgeom
