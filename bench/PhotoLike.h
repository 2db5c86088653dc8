#pragma once

#include <QImage>

// Photo-like pictures for the benchmarks: smooth gradients with per-pixel noise, which JPEG cannot squeeze
// much, like real photos. `seed` carries the noise on, so a series of pictures can share one sequence.
inline QImage photoLike(int w, int h, int n, quint32& seed) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 27) - 16;
            line[x] = qRgb(qBound(0, (x * 255 / w + n * 37) % 256 + noise, 255),
                           qBound(0, (y * 255 / h + n * 11) % 256 + noise, 255),
                           qBound(0, ((x + y) * 255 / (w + h)) + noise, 255));
        }
    }
    return img;
}
