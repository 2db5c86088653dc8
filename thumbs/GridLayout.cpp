/*
 * Places tiles in rows; for a positive pitch, columnCount gives the count at which positions
 * wraps.
 */
#include "GridLayout.h"

namespace gridlayout {

std::vector<QPoint> positions(int count, int containerWidth, const Metrics& m) {
    std::vector<QPoint> out;
    out.reserve(count > 0 ? count : 0);
    int r = 0, c = 0;
    for (int k = 0; k < count; ++k) {
        if (c * m.columnPitch + 2 + m.boxWidth > containerWidth - 20) {
            c = 0;
            // The first tile stays in row 0 even when no box fits.
            if (k != 0) ++r;
        }
        out.emplace_back(2 + c * m.columnPitch, 2 + r * m.rowPitch);
        ++c;
    }
    return out;
}

int columnCount(int containerWidth, const Metrics& m) {
    // Width 400, box 100, pitch 110: room 278, 278 / 110 + 1 = 3 columns.
    const int room = containerWidth - 22 - m.boxWidth;
    return room >= 0 && m.columnPitch > 0 ? room / m.columnPitch + 1 : 1;
}

} // namespace gridlayout
