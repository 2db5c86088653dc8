#pragma once

#include <QPoint>

#include <vector>

// Tile positions of the thumbnail grid: rows fill from the left with a 2-pixel margin and wrap when the next
// thumbnail box would reach into the 20 pixels kept for the scroll bar.
namespace gridlayout {

struct Metrics {
    int boxWidth;    // thumbnail box width; the fit test uses it, not the tile width
    int columnPitch; // tile width + horizontal gap
    int rowPitch;    // tile height + vertical gap
};

std::vector<QPoint> positions(int count, int containerWidth, const Metrics& m);
int columnCount(int containerWidth, const Metrics& m);
// Wheel step of the grid for a thumbnail height.
inline int wheelStep(int boxHeight) {
    return boxHeight / 3;
}

} // namespace gridlayout
