#include "ThumbnailDecoder.h"

#include "ThumbGeometry.h"
#include "imaging/ImageServices.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>

ThumbnailResult decodeThumbnail(const QString& path, int boxW, int boxH, QRgb background, bool orient) {
    ThumbnailResult result;
    QFile file(path);
    QImageReader reader;
    QByteArray format;
    imgsvc::Reading how = imgsvc::reading();
    how.orient = orient;
    if (imgsvc::prepareReader(file, reader, &format, how) != imgsvc::Ok) return result;
    const QSize full = imgsvc::pictureSize(reader);
    if (!full.isValid() || full.isEmpty()) return result;
    const QSize fitted =
        thumbgeom::fitIntoBox(full.width(), full.height(), boxW, boxH).expandedTo(QSize(1, 1));

    // libjpeg reduces by 1/2, 1/4 or 1/8 while decoding and Qt smooths the rest of the way, so the full
    // size is never allocated; most PNGs are averaged down line by line; a HEIC's own thumbnail is used when
    // it covers the box; other formats are decoded whole.
    if ((format == "jpeg" || format == "png" || format == "heif") && fitted != full)
        reader.setScaledSize(fitted);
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
    result.orientation = imgsvc::orientationOf(reader);
    result.exif = imgsvc::exifSummary(reader);
    result.ok = true;
    return result;
}

PictureExif readPictureExif(const QString& path) {
    PictureExif out;
    QFile file(path);
    QImageReader reader;
    imgsvc::Reading how = imgsvc::reading();
    how.orient = true;
    if (imgsvc::prepareReader(file, reader, nullptr, how) != imgsvc::Ok) return out;
    out.ok = true;
    out.orientation = imgsvc::orientationOf(reader);
    out.summary = imgsvc::exifSummary(reader);
    return out;
}
