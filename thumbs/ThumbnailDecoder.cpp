#include "ThumbnailDecoder.h"

#include "ThumbGeometry.h"
#include "imaging/ImageServices.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>

ThumbnailResult decodeThumbnail(const QString& path, int boxW, int boxH, QRgb background) {
    ThumbnailResult result;
    QFile file(path);
    QImageReader reader;
    QByteArray format;
    if (imgsvc::prepareReader(file, reader, &format) != imgsvc::Ok) return result;
    const QSize full = imgsvc::pictureSize(reader);
    if (!full.isValid() || full.isEmpty()) return result;
    const QSize fitted =
        thumbgeom::fitIntoBox(full.width(), full.height(), boxW, boxH).expandedTo(QSize(1, 1));

    // libjpeg reduces by 1/2, 1/4 or 1/8 while decoding and Qt smooths the rest of the way, so the full
    // size is never allocated; most PNGs are averaged down line by line; other formats are decoded whole.
    if ((format == "jpeg" || format == "png") && fitted != full) reader.setScaledSize(fitted);
    QImage picture;
    if (imgsvc::readPicture(reader, &picture, imgsvc::Detail::Thumbnail) != imgsvc::Ok) return result;
    const bool alpha = picture.hasAlphaChannel();
    if (picture.size() != fitted) {
        picture = picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (picture.isNull()) return result;
    }

    if (alpha) {
        QImage thumb(fitted, QImage::Format_RGB32);
        if (thumb.isNull()) return result;
        thumb.fill(background);
        QPainter p(&thumb);
        p.drawImage(0, 0, picture);
        p.end();
        result.thumb = std::move(thumb);
    } else {
        result.thumb = std::move(picture);
    }
    if (result.thumb.isNull()) return result;
    result.fullWidth = full.width();
    result.fullHeight = full.height();
    result.ok = true;
    return result;
}
