#pragma once

// 8-bit RGB and RGBA PNGs decoded by libpng straight into QImage's 32-bit lines. Qt's own reader takes about
// half as long again for the same rows, which matters for the largest pictures: every PNG is decoded at
// full size. Everything else (palette, grey, 16 bits, a transparent colour), and a file libpng stops on
// before its pixel data, comes back Unsupported, for Qt's reader to decode as before; damaged pixel data is
// Damaged, as Qt's reader finds it too.

#include "JpegDecode.h"

class QIODevice;

namespace pngdecode {

// Reads the device from its current position. The image is Format_RGB32 for RGB and Format_ARGB32 (not
// premultiplied) for RGBA, with every pixel as the file stores it: no gamma or colour transform.
// memoryLimit bounds the output (bytes, <= 0: no limit); TooLarge over it.
jpegdecode::Decoded decode(QIODevice& device, qint64 memoryLimit);

// Pictures this process has decoded this way: how the tests see the path used.
quint64 decodedCount();

} // namespace pngdecode
