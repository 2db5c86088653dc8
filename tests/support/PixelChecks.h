#pragma once

#include <QImage>

namespace testsupport {

// Whether some 2 x 2 block of device pixels (one logical pixel at ratio 2) is not of one colour: a rendering
// at logical pixels that the screen enlarges has none, one drawn at ratio 2 has them wherever an edge falls.
inline bool finerThanLogicalPixels(const QImage& img) {
    for (int y = 0; y + 1 < img.height(); y += 2)
        for (int x = 0; x + 1 < img.width(); x += 2) {
            const QRgb p = img.pixel(x, y);
            if (img.pixel(x + 1, y) != p || img.pixel(x, y + 1) != p || img.pixel(x + 1, y + 1) != p) return true;
        }
    return false;
}

} // namespace testsupport
