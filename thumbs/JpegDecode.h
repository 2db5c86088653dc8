#pragma once

// JPEG decoding straight through libjpeg-turbo: the scan lines come out as 32-bit BGRX, which is QImage's
// RGB32 layout, so no per-line conversion follows (Qt's own reader decodes to 24 bits and converts), and
// libjpeg reduces by M/8 (M = 1..8) while decoding.

#include <QImage>
#include <QSize>

class QIODevice;

namespace jpegdecode {

enum class Outcome {
    Ok,
    Damaged,     // libjpeg stopped with an error (a truncated file still decodes, padded with grey)
    Unsupported, // CMYK and other layouts this path does not take; another decoder must
    TooLarge,    // the picture or libjpeg's working memory would exceed the limit given
};

struct Decoded {
    Outcome outcome = Outcome::Damaged;
    QImage image;  // Format_RGB32, at the reduced size
    QSize fullSize; // as the header gives it
};

// The smallest M/8 scale (M = 1..8) whose output still covers atLeast in both directions; 8 for an empty
// atLeast or one as large as the picture.
int scaleEighths(QSize full, QSize atLeast);

// memoryLimit bounds libjpeg's own working memory and the output picture (bytes, <= 0: no limit).
Decoded decode(const QByteArray& bytes, QSize atLeast, qint64 memoryLimit);
// Reads the device from its current position to the end of the JPEG stream in small blocks.
Decoded decode(QIODevice& device, QSize atLeast, qint64 memoryLimit);

} // namespace jpegdecode
