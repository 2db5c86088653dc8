#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <memory>

class QIODevice;

// JPEG decoding at any of libjpeg's M/8 reductions straight into 32-bit pixels. Qt's reader rounds its own
// choice of reduction through floating point and converts 24-bit rows afterwards; this does neither.
namespace jpegscaled {

// Memory a worker keeps from one picture to the next. A fresh 48 MB buffer per photograph costs more in page
// faults than the colour conversion that fills it.
class Scratch {
public:
    uchar* reserve(std::size_t bytes);
    std::size_t capacity() const { return capacity_; }

private:
    std::unique_ptr<uchar[]> data_;
    std::size_t capacity_ = 0;
};

// libjpeg's output size for a w x h picture at scaleNum/8 (scaleNum 1..16): each side rounded up.
QSize scaledSize(int w, int h, int scaleNum);

enum Outcome { Decoded, Unsupported, Failed };

// Decodes the JPEG from dev's start at scaleNum/8 into *out, Format_RGB32, without colour management.
// With scratch, *out borrows its memory and stays valid until scratch is reused or destroyed; without, *out
// owns its pixels. Unsupported for colour models libjpeg cannot give as RGB (CMYK); Failed for a damaged
// file. A file cut short keeps what was decoded, grey below, as Qt's reader does.
Outcome decode(QIODevice& dev, int scaleNum, Scratch* scratch, QImage* out);

} // namespace jpegscaled
