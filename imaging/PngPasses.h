#pragma once

// Thumbnails of large interlaced PNGs from their first Adam7 passes. The first pass holds every 8th pixel
// of every 8th line, the first three every 4th of every 4th, the first five every 2nd of every 2nd, and they
// come first in the file: a reduced picture is there after 1/64, 1/16 or 1/4 of the pixel data, while the
// whole picture (16 bits a channel, 36 megapixels) would take seconds to decode.
//
// The grid is point samples, not area averages, so the coarsest one taken is still at least twice the
// thumbnail each way, and only pictures too large to decode whole in good time take this path; smaller
// ones keep the exact reduction of a full decode.

#include "JpegDecode.h"

#include <QSize>

class QIODevice;

namespace pngdecode {

// Pictures of fewer pixels than this are decoded whole.
constexpr qint64 kFirstPassesFromPixels = 16'000'000;

// Reads an interlaced PNG from the device's current position as far as the passes whose grid covers twice
// `towards` each way, and gives that grid (Format_RGB32, or Format_ARGB32 not premultiplied when the picture
// has transparency; any bit depth and colour type). Unsupported when the file is not interlaced, has fewer
// than `fromPixels` pixels, or no grid coarser than the whole picture is large enough: the caller then
// decodes it as before. Text and other ancillary chunks are stepped over, never inflated.
jpegdecode::Decoded decodeFirstPasses(QIODevice& device, qint64 memoryLimit, QSize towards,
                                      qint64 fromPixels = kFirstPassesFromPixels);

// Pictures this process has reduced this way: how the tests see the path used.
quint64 firstPassesCount();

} // namespace pngdecode
