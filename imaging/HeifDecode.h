#pragma once

// HEIC/HEIF pictures (what phones write) through libheif, which decodes their HEVC data with libde265. The
// picture is as libheif presents it: with the turns, mirrors and crop its container asks for, which are the
// picture's orientation in this format (the EXIF tag inside, if any, is not applied again on top of them).

#include "JpegDecode.h"

#include <QByteArray>
#include <QSize>

class QIODevice;

namespace heifdecode {

// Whether the first bytes (at least 12) are a HEIF file of HEVC pictures.
bool isHeif(const QByteArray& head);

struct Inspected {
    bool ok = false; // the container was read and has a primary picture
    QSize size;      // as shown (after the container's turns)
    bool alpha = false;
    QByteArray exif; // the EXIF block's TIFF structure, at most exif::kMaxBlockBytes; empty when none
};

// Reads the container's boxes (not the picture data) from the device's start.
Inspected inspect(QIODevice& device);

// Decodes the primary picture from the device's start to Format_RGB32 or Format_ARGB32 (not premultiplied).
// With `towards` set, a thumbnail the file carries that covers `towards` both ways is decoded instead
// (the smallest such). memoryLimit bounds the output (bytes, <= 0: no limit).
jpegdecode::Decoded decode(QIODevice& device, qint64 memoryLimit, QSize towards = {});

// Pictures this process has decoded from a thumbnail the file carries: how the tests see that path used.
quint64 thumbnailCount();

} // namespace heifdecode
