#pragma once

// JPEG decoding straight through libjpeg-turbo: the scan lines come out as 32-bit BGRX, which is QImage's
// RGB32 layout, so no per-line conversion follows (Qt's own reader decodes to 24 bits and converts), and
// libjpeg reduces by M/8 (M = 1..8) while decoding.

#include <QImage>
#include <QSize>

#include <cstddef>
#include <memory>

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
    QImage image;  // Format_RGB32 (or as asked), at the reduced size
    QSize fullSize; // as the header gives it
};

// Memory a worker keeps from one picture to the next: a fresh buffer of tens of megabytes per photograph costs
// more in page faults than the decode that fills it.
class Scratch {
public:
    uchar* reserve(std::size_t bytes);
    std::size_t capacity() const { return capacity_; }

private:
    std::unique_ptr<uchar[]> data_;
    std::size_t capacity_ = 0;
};

// Scans a decode reads at most. Real files have fewer than 20; each scan is a pass over the whole picture's
// coefficients, so a file of thousands of tiny scans would hold a decode for minutes.
constexpr int kMaxScans = 500;

// The most work a decode's scans may take, in about nanoseconds of libjpeg's: however little a scan carries,
// it visits every block of its components (some 8 ns each, a run of empty blocks included), and a scan that
// refines AC coefficients each coefficient of its band in every block (some 1 ns each). So a large picture
// holds a decode for long with far fewer than kMaxScans tiny scans; this stops it after about 2 s. libjpeg's
// standard progression of a 10000 x 10000 picture takes some 350 million.
constexpr qint64 kMaxScanWork = 2'000'000'000;

// libjpeg's output size for a `full` picture at eighths/8 (1..16): each side rounded up.
QSize scaledSize(QSize full, int eighths);

// The smallest M/8 scale (M = 1..8) whose output still covers atLeast in both directions; 8 for an empty
// atLeast or one as large as the picture.
int scaleEighths(QSize full, QSize atLeast);

// memoryLimit bounds libjpeg's own working memory and the output picture (bytes, <= 0: no limit). format is
// Format_RGB32 or Format_RGB888 (the tiles' own, which then need no conversion).
Decoded decode(const QByteArray& bytes, QSize atLeast, qint64 memoryLimit,
               QImage::Format format = QImage::Format_RGB32);
// Reads the device from its current position to the end of the JPEG stream in small blocks.
Decoded decode(QIODevice& device, QSize atLeast, qint64 memoryLimit);
// The same at exactly eighths/8 (1..16). With scratch, the image borrows the scratch's memory and stays valid
// until the scratch is used again or destroyed.
Decoded decodeAt(QIODevice& device, int eighths, qint64 memoryLimit, Scratch* scratch = nullptr);

// Whether the JPEG from the device's position stays within kMaxScans scans and kMaxScanWork, read by
// libjpeg (a file of one scan at once; one of several decodes their coefficients, as any decode would). For
// decoders that have no bound of their own: Qt's reader, for the colour spaces decode() leaves to it.
bool scansWithinBound(QIODevice& device, qint64 memoryLimit);

} // namespace jpegdecode
