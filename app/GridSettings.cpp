/*
 * Bounds a tile grid's geometry so that kTiles tiles fit kTileBudgetBytes, putting defaults in
 * place of values that break the limits.
 */
#include "GridSettings.h"

namespace gridsettings {

namespace {
bool within(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}
} // namespace

// Four bytes a pixel, the border counted on both sides: w 100, h 80, border 2, fontH 10 gives 104
// * 94 * 4 = 39104.
qint64 tileBytes(const Grid& g) {
    const qint64 width = qint64(g.w) + 2LL * g.border;
    const qint64 height = qint64(g.h) + 2LL * g.border + g.fontH;
    return width * height * 4;
}

bool tileAcceptable(const Grid& g) {
    // The single ranges come first, so the product below cannot overflow.
    if (!within(g.w, 16, 1024) || !within(g.h, 16, 1024) || !within(g.border, 0, 64) ||
        !within(g.fontH, 0, 256))
        return false;
    return tileBytes(g) * kTiles <= kTileBudgetBytes;
}

Grid sanitized(const Grid& g) {
    const Grid defaults;
    Grid out = g;
    // These four are replaced together, since the budget judges their combination; each gap falls
    // back alone.
    if (!tileAcceptable(g)) {
        out.w = defaults.w;
        out.h = defaults.h;
        out.border = defaults.border;
        out.fontH = defaults.fontH;
    }
    if (!within(g.gapX, 0, 1024)) out.gapX = defaults.gapX;
    if (!within(g.gapY, 0, 1024)) out.gapY = defaults.gapY;
    return out;
}

} // namespace gridsettings
