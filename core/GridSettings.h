#pragma once

#include <QSize>
#include <QtGlobal>

// The grid's size settings as read from the configuration file, checked before any tile is made. A
// hand-edited file can ask for tiles so large that a full view of 2000 of them needs gigabytes of bitmaps;
// such a tile size (box, border and caption strip together) is refused as a whole and the default tile is
// used instead. The gaps between tiles cost no memory and are checked one by one.
namespace gridsettings {

struct Grid {
    int w = 200;    // TI_W: thumbnail box
    int h = 150;    // TI_H
    int border = 4; // TI_BW
    int fontH = 16; // TI_FONTH: caption strip
    int gapX = 4;   // TI_X
    int gapY = 8;   // TI_Y
    bool operator==(const Grid&) const = default;
};

constexpr int kTiles = 2000;                      // a full view
constexpr qint64 kTileBudgetBytes = 1024LL << 20; // what a full view's tile bitmaps may take

// Bytes of one tile's bitmap (32 bits a pixel), the caption strip counted: captions can be switched on
// while the program runs.
qint64 tileBytes(const Grid& g);

// True when the tile size is usable and a full view of such tiles fits the budget.
bool tileAcceptable(const Grid& g);

// `g` with an unacceptable tile size replaced by the default tile, and each unusable gap by its default.
Grid sanitized(const Grid& g);

// Device pixels of a tile of `logical` size drawn at `ratio` (each side rounded up, as its bitmap is made).
QSize deviceSize(QSize logical, qreal ratio);

// The device-pixel ratio tiles of `logical` size are drawn at on a screen of `screenRatio`. The budget
// counts device pixels: a full view at the screen's ratio that would not fit it is drawn at the largest
// ratio that does (never below 1), and shown a little scaled. Screens of ratio 1 or less get 1.
qreal tileRatio(QSize logical, qreal screenRatio);

} // namespace gridsettings
