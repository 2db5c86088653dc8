#pragma once

// 8-bit RGB and RGBA PNGs decoded by libpng straight into QImage's 32-bit lines. Qt's own reader takes about
// half as long again for the same rows, which matters for the largest pictures: every line of a PNG is
// decoded at full size. Everything else (palette, grey, 16 bits, a transparent colour), and a file libpng
// stops on before its pixel data, comes back Unsupported, for Qt's reader to decode as before; damaged pixel
// data is Damaged, as Qt's reader finds it too.

#include "JpegDecode.h"

#include <QSize>

class QIODevice;

namespace pngdecode {

// Reads the device from its current position. The image is Format_RGB32 for RGB and Format_ARGB32 (not
// premultiplied) for RGBA, with every pixel as the file stores it: no gamma or colour transform.
// memoryLimit bounds the output (bytes, <= 0: no limit); TooLarge over it.
//
// With `towards` set, a picture that is not interlaced and at least twice that size each way is reduced to
// exactly that size while its rows are read (each pixel the area average of what it covers): only a line
// and the reduced picture are ever held, not the whole picture. It then comes back Format_RGB32 or
// Format_ARGB32_Premultiplied (averaged with its alpha, as smooth scaling does).
jpegdecode::Decoded decode(QIODevice& device, qint64 memoryLimit, QSize towards = {});

// Pictures this process has decoded this way, and of those, reduced while read: how the tests see the path
// used.
quint64 decodedCount();
quint64 reducedCount();

} // namespace pngdecode
