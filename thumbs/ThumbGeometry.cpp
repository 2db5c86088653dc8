/*
 * Computes thumbnail and tile sizes and positions in whole pixels, multiplying in 64 bits before
 * dividing so large pictures don't overflow.
 */
#include "ThumbGeometry.h"

namespace thumbgeom {

QSize fitIntoBox(int w, int h, int boxW, int boxH) {
    const int fullW = w, fullH = h;
    if (w <= 0 || h <= 0) {
        w = boxW;
        h = boxH;
    }
    if (w <= 0 || h <= 0) return QSize(0, 0);
    qint64 tw, th;
    // A tie fits to the box's width.
    if (qint64(boxH) * w >= qint64(boxW) * h) {
        tw = boxW;
        th = qint64(boxW) * h / w;
    } else {
        th = boxH;
        tw = qint64(boxH) * w / h;
    }
    // Scaling up is refused here: 100x50 in a 200x200 box works out as 200x100, so 100x50 is
    // returned.
    if (tw > fullW && th > fullH && fullW > 0 && fullH > 0) return QSize(fullW, fullH);
    return QSize(int(tw), int(th));
}

QPoint placeInTile(QSize tile, QSize thumb, bool captions, int captionHeight) {
    // The +1 puts an odd spare pixel before the thumbnail: 7 left over gives 4.
    const int x = (tile.width() - thumb.width() + 1) / 2;
    const int y = captions ? (tile.height() - thumb.height() - captionHeight + 1) / 2
                           : (tile.height() - thumb.height() + 1) / 2;
    return QPoint(x, y);
}

QSize tileSize(int boxW, int boxH, int border, bool captions, int captionHeight) {
    return QSize(boxW + 2 * border, boxH + 2 * border + (captions ? captionHeight : 0));
}

} // namespace thumbgeom
