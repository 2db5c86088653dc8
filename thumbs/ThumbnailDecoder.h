#pragma once

#include <QImage>
#include <QRgb>
#include <QString>

struct ThumbnailResult {
    bool ok = false;
    QImage thumb;      // Format_RGB32, the fitted size: the picture over the background colour
    int fullWidth = 0; // the picture's own size
    int fullHeight = 0;
};

// Decodes one picture file into a thumbnail that fits boxW x boxH (never enlarged, at least 1 x 1 pixel).
// JPEG is decoded already reduced inside libjpeg, most PNGs are reduced line by line as they are read; other
// formats are decoded whole (first frame) and reduced.
// ok is false for files that cannot be opened or decoded. Touches no shared state, so worker threads may
// call it concurrently.
ThumbnailResult decodeThumbnail(const QString& path, int boxW, int boxH, QRgb background);
