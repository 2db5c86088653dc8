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

// Keeps freed buffers below a whole picture's size in the heap for reuse instead of handing each back to the
// system: thumbnails decode into short-lived buffers of a few hundred kilobytes to a few megabytes (the
// file, the reduced picture), one set per tile. Whole pictures above that are mapped on their own, so
// they go back to the system the moment they are freed, whenever and on whichever thread that is.
void tuneAllocator();

// Above this a block is mapped on its own (a 2000 x 2000 picture of 32-bit pixels).
constexpr size_t kMapThresholdBytes = 16u << 20;

// Hands the heap's free memory back to the system. The settings above keep it while a fill or a viewing
// runs; once that is over (a fill ends, the viewer closes, the folder changes) it would only sit resident.
void giveBack();

// How often giveBack() ran in this process (for tests).
quint64 givenBackCount();

// Bytes the pool holds from the system (for tests and the benchmark).
qint64 reservedBytes();

} // namespace tilememory
