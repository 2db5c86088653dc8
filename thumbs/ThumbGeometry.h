#pragma once

#include <QPoint>
#include <QSize>

// Integer arithmetic of thumbnails and tiles. Divisions truncate toward zero.
namespace thumbgeom {

// Fits a picture of w x h into a box of boxW x boxH keeping its aspect ratio, never enlarging it.
// A zero width or height is taken as the box's own.
QSize fitIntoBox(int w, int h, int boxW, int boxH);

// Where a thumbnail of thumb size goes inside a tile of tile size; captions push it above the strip.
QPoint placeInTile(QSize tile, QSize thumb, bool captions, int captionHeight);

// Tile size for a thumbnail box, border width and optional caption strip.
QSize tileSize(int boxW, int boxH, int border, bool captions, int captionHeight);

} // namespace thumbgeom
