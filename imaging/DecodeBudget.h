#pragma once

// What decoding a picture will cost, read from its header before any decoder runs. A few hundred bytes can
// claim a picture that needs gigabytes (or minutes) to decode; such files are refused up front.

#include <QByteArray>
#include <QSize>

class QIODevice;

namespace decodebudget {

// More pixels than any camera or scanner makes; decoding even a blank picture this large takes seconds.
constexpr qint64 kMaxPixels = qint64(1) << 28;

struct Header {
    bool known = false;   // the header was read here (JPEG, PNG, BMP); otherwise the decoder's size is used
    bool damaged = false; // the header contradicts itself or the file's length
    qint64 width = 0;
    qint64 height = 0;
    int components = 3;           // JPEG colour components
    bool fullBuffer = false;      // JPEG keeps every coefficient of the picture (progressive or multi-scan)
    qint64 fixedBytes = 0;        // needed whatever the output size: coefficient buffer, inflated text chunks
    int nativeBytesPerPixel = 4;  // the decoder's own output
    int convertBytesPerPixel = 0; // the 32-bit copy made after decoding, when the decoder's output is not
    int fileBytesPerPixel = 4;    // what a pixel takes in the file's own (inflated) data, at least 1
    qint64 exifAt = -1;           // where the file's EXIF block (its TIFF structure) starts; -1: none found
    qint64 exifLength = 0;        // its length, at most exif::kMaxBlockBytes
};

// Formats other than JPEG are decoded at full size whatever is shown, in a time that grows with their
// pixels' bytes: some 14 ns a byte at worst here (PNG filtered with Paeth throughout, on one core of a
// 2-core 2025 machine). Past this many bytes a single decode would take more than five seconds, so such a
// picture is refused up front as one over the memory limit is; 100-megapixel 8-bit RGB still opens.
constexpr qint64 kMaxFullDecodeBytes = qint64(288) << 20;

// The bytes of pixel data a full-size decode works through (saturating).
qint64 fullDecodeWork(const Header& h);

// Reads the header of `format` ("jpeg", "png", "bmp", "webp"; others give known == false) from dev's start,
// and finds where its EXIF block lies (also in a TIFF, whose own header is one). dev must be open and
// seekable; its position is restored.
Header inspect(QIODevice& dev, const QByteArray& format);

// Bytes a decode needs: to `scaled` when valid (JPEG reduces inside the decoder), else at full size.
// Saturates instead of overflowing.
qint64 cost(const Header& h, const QByteArray& format, QSize scaled = {});

// The reduction libjpeg is asked for when decoding a w x h picture to `scaled`: 1, 2, 4 or 8.
int jpegScaleDenominator(qint64 w, qint64 h, QSize scaled);

} // namespace decodebudget
