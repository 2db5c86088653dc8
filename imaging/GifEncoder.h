#pragma once

#include <QImage>

class QIODevice;

namespace imgsvc {

// Writes image as a single-frame GIF to out: libimagequant picks a palette of at most 256 colours (with
// dithering) and cgif codes it. Pixels under half opacity become the palette's transparent entry, as GIF
// knows only fully transparent or opaque pixels. Returns an imgsvc::Status.
int encodeGif(const QImage& image, QIODevice& out);

} // namespace imgsvc
