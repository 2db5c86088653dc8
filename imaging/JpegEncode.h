#pragma once

// Baseline JPEG written by libjpeg itself, every component at full resolution (4:4:4). Qt's writer always
// halves the colour both ways (4:2:0), which blurs the colour of small pictures with fine detail: a stored
// thumbnail would look softer than the tile first drawn from the decode.

#include <QByteArray>
#include <QImage>

namespace jpegencode {

// The picture's colour (alpha dropped) as a baseline JPEG of the given quality (0..100); empty for a null
// picture or when libjpeg fails.
QByteArray baseline444(const QImage& image, int quality);

} // namespace jpegencode
