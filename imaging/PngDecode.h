#pragma once

// PNGs of every colour type and depth decoded by libpng straight into QImage's 32-bit lines. Qt's own reader
// takes about half as long again for the same rows, which matters for the largest pictures: every line of a
// PNG is decoded at full size. Qt's reader also leaves part of a 16-bit picture with a transparent colour
// unwritten, and reduces palette and 1-bit pictures without filtering. A file libpng stops on before its
// pixel data comes back Unsupported, for Qt's reader to try; damaged pixel data is Damaged, as Qt's reader
// finds it too.

#include "JpegDecode.h"

#include <QByteArray>
#include <QIODevice>
#include <QSize>

struct png_struct_def;

namespace pngdecode {

// Has libpng step over text chunks and colour profiles by their lengths instead of inflating them (see
// WithoutText): for every libpng reader of pictures, before it reads the file's chunks.
void stepOverText(png_struct_def* png);

// A PNG read through this device comes without its text chunks and colour profile (tEXt, zTXt, iTXt, iCCP):
// a picture shown without colour management uses none of them, and a decoder inflates them whole (a few
// kilobytes of them take seconds and a gigabyte). They are stepped over by their lengths; every other byte
// passes as the file holds it. Reads `source` from its position when opened, which must be a PNG's start.
class WithoutText : public QIODevice {
public:
    explicit WithoutText(QIODevice& source) : source_(source) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    void nextChunk();

    QIODevice& source_;
    QByteArray pending_; // read from the source, to hand on before anything more
    qsizetype pendingAt_ = 0;
    qint64 passLeft_ = 0;     // bytes of the chunk being handed on, after pending_
    bool chunkIsEnd_ = false; // the chunk being handed on is IEND
    qint64 chunks_ = -1;      // chunks begun; -1 before the signature
    bool ended_ = false;      // the source has no more
};

// Reads the device from its current position. The image is Format_RGB32 for pictures without alpha and
// Format_ARGB32 (not premultiplied) for those with an alpha channel or a transparent colour, with every pixel
// as the file stores it (16 bits rounded to 8): no gamma or colour transform. Text chunks
// and colour profiles are stepped over (see WithoutText), never inflated.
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
