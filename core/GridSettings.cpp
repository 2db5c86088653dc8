#include "GridSettings.h"

#include <algorithm>
#include <cmath>

namespace gridsettings {

namespace {
bool within(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}
} // namespace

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

QSize deviceSize(QSize logical, qreal ratio) {
    // 100 x 1.1 is 110.00000000000001 in doubles: that is 110 pixels, not 111.
    const auto up = [ratio](int v) { return int(std::ceil(v * ratio - 1e-9)); };
    return QSize(up(logical.width()), up(logical.height()));
}

namespace {
bool fullViewFits(QSize logical, qreal ratio) {
    const QSize d = deviceSize(logical, ratio);
    return qint64(d.width()) * d.height() * 4 * kTiles <= kTileBudgetBytes;
}
} // namespace

qreal tileRatio(QSize logical, qreal screenRatio) {
    if (!(screenRatio > 1) || logical.isEmpty()) return 1;
    if (fullViewFits(logical, screenRatio)) return screenRatio;
    const qreal area = qreal(logical.width()) * logical.height() * 4 * kTiles;
    // The exact root first; the rounding up of each side may still take it a hair over.
    int hundredths = int(std::floor(std::sqrt(kTileBudgetBytes / area) * 100));
    while (hundredths > 100 && !fullViewFits(logical, hundredths / 100.0))
        --hundredths;
    return std::max(hundredths, 100) / 100.0;
}

} // namespace gridsettings
