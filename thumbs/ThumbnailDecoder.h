#pragma once

#include <QImage>
#include <QRgb>
#include <QString>

struct ThumbnailResult {
    bool ok = false;
    QImage thumb;      // Format_RGB32, the fitted size: the picture over the background colour
    int fullWidth = 0; // the picture's own size (upright, when its orientation was applied)
    int fullHeight = 0;
    int orientation = 1; // the EXIF orientation the thumbnail was turned by (1: none)
    QString exif;        // what the camera recorded (see exif::Info); empty unless read
};

// Decodes one picture file into a thumbnail that fits boxW x boxH (never enlarged, at least 1 x 1 pixel).
// JPEG is decoded already reduced inside libjpeg, most PNGs are reduced line by line as they are read, a
// HEIC's own thumbnail is used where it is large enough; other formats are decoded whole (first frame) and
// reduced. With `orient` the picture's EXIF is read: the thumbnail is its reduced decode turned upright.
// ok is false for files that cannot be opened or decoded. Touches no shared state, so worker threads may
// call it concurrently.
ThumbnailResult decodeThumbnail(const QString& path, int boxW, int boxH, QRgb background,
                                bool orient = false);

// The EXIF of a picture file as a thumbnail would be made with `orient`: ok false when the file is no picture
// that opens.
struct PictureExif {
    bool ok = false;
    int orientation = 1;
    QString summary;
};
PictureExif readPictureExif(const QString& path);
