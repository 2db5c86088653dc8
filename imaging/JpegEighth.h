#pragma once

// A baseline JPEG reduced to 1/8 from its DC coefficients alone. Each 8 × 8 block's DC coefficient is the
// block's mean, which is all a 1/8 picture holds, so the AC coefficients are only skipped, never decoded
// into values; libjpeg decodes them for its 1/8 output too (colour needs some of them there). Thumbnails are
// nearly always 1/8 or less of a photograph, and this entropy pass is most of what a thumbnail costs.
//
// Only the layouts cameras write are taken: sequential Huffman, 8 bits, one interleaved scan, grey or YCbCr.
// Anything else, and anything irregular (a truncated scan, restart markers out of order), comes back as
// Unsupported, and the caller decodes it the usual way, so damaged files behave exactly as before.
//
// Colour: each luminance sample is the block's mean, as libjpeg's 1/8 output has it (its 1 x 1 inverse DCT
// is the DC coefficient alone). Subsampled colour is where the two part. At 1/8 libjpeg-turbo decodes 4:2:0
// chroma with a 2 x 2 inverse DCT (from the DC and AC terms), which gives it at the output size, and copies
// that plane; the chroma of other subsamplings (4:2:2, 4:4:0, 4:1:1) it decodes 1 x 1 and repeats, without
// smoothing. Here every subsampled plane is its blocks' means interpolated between their centres (see
// atOutputSize): closer to the exact area average of the full decode than repeating the means, further than
// libjpeg's 4:2:0, whose AC terms hold the colour's detail inside each chroma block.

#include "JpegDecode.h"

#include <QByteArray>

namespace jpegeighth {

// Zero bytes decode() appends to the file: room after the scan for the bit reader's eight-byte loads, and
// for what a damaged scan may read past its end before the check after each unit notices. Data with room
// for them (reserve) is not copied to make it.
constexpr int kPadBytes = 4096;

// data holds the whole file and is used up: the scan is unstuffed in place and padding appended. format is
// Format_RGB32 or Format_RGB888. The output is libjpeg's 1/8 size: each side divided by 8, rounded up.
// memoryLimit bounds everything the decode allocates besides data (bytes, <= 0: no limit): TooLarge over it,
// before any of it is allocated. A scan shorter than its blocks need is refused before it too.
jpegdecode::Decoded decode(QByteArray& data, qint64 memoryLimit,
                           QImage::Format format = QImage::Format_RGB32);

// Pictures this process has decoded this way (Ok outcomes): how the benchmark and the tests see the path
// used.
quint64 decodedCount();

// Bytes of the files' headers (the segments before and between the scans) this process has had libjpeg read
// for decodes this way: how the tests see each read once, however many scans follow it.
quint64 headerBytesRead();

} // namespace jpegeighth
