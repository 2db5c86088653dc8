#pragma once

#include <QImage>

// Backing bitmaps of the tiles. A 2000-tile view holds some 200 MB of tile pixels; taking them from large
// slabs backed by transparent huge pages costs a few hundred page faults instead of some 64000, which is
// most of the time a warm folder visit takes on a virtual machine.
namespace tilememory {

// Tiles keep three bytes a pixel: a full view of them is the largest block of memory the program holds, and
// a fourth byte per pixel that is always opaque would be a quarter of it.
constexpr QImage::Format kTileFormat = QImage::Format_RGB888;

// A kTileFormat image whose pixels live in the pool; they go back to the pool when the last copy of the
// image is gone. Falls back to an ordinary image if the pool cannot get memory.
QImage allocate(int width, int height);

// Keeps freed picture buffers in the heap for reuse instead of handing each back to the system: thumbnails
// decode into short-lived buffers of a few hundred kilobytes, one per tile.
void tuneAllocator();

// Hands the heap's free memory back to the system. The settings above keep it for the next folder; once a
// view is done with (the viewer closes, the folder changes) it would only sit resident.
void giveBack();

// Bytes the pool holds from the system (for tests and the benchmark).
qint64 reservedBytes();

} // namespace tilememory
