#include "PictureDecode.h"

#include "ViewerRender.h"
#include "imaging/ImageServices.h"
#include "imaging/JpegDecode.h"

#include <QFile>
#include <QImageReader>

namespace viewdecode {

QSize scaledBy(QSize full, int eighths) {
    return jpegdecode::scaledSize(full, eighths);
}

QSize decodeSizeFor(QSize full, QSize need) {
    if (full.isEmpty() || need.isEmpty()) return full;
    return scaledBy(full, jpegdecode::scaleEighths(full, need));
}

Plan planFor(QSize full, const viewrender::RenderKey& key) {
    const zoomgeom::ZoomLayout l = viewrender::layoutFor(key.tsZoom, full, key.visible);
    return {l.displayed, decodeSizeFor(full, l.displayed), l.backing};
}

namespace {

// `sizeFor` gives the size to decode a JPEG of the size it is given at.
template <typename SizeFor>
Decoded decodeWith(const QString& path, SizeFor sizeFor) {
    Decoded d;
    QFile file(path);
    QImageReader reader;
    QByteArray format;
    if (imgsvc::prepareReader(file, reader, &format) != imgsvc::Ok) return d;
    const QSize full = imgsvc::pictureSize(reader); // Qt's reader would inflate a PNG's text for it
    const QSize want = format == "jpeg" && full.isValid() ? sizeFor(full) : full;
    if (want.isEmpty() || want == full) {
        file.close();
        // The image services decide everything about a full decode (limits, formats, pixel layout).
        d.image = imgsvc::openPicture(path).image;
        d.fullSize = d.image.isNull() ? full : d.image.size();
        return d;
    }
    if (!imgsvc::fitsAllocation(want.width(), want.height())) return d;
    reader.setScaledSize(want);
    // The image services keep the decode within the shared memory budget and give 32-bit pixels without
    // colour management, as a full decode does.
    QImage image;
    if (imgsvc::readPicture(reader, &image) != imgsvc::Ok) return d;
    d.image = std::move(image);
    d.fullSize = full;
    return d;
}

} // namespace

Decoded decode(const QString& path, QSize need) {
    return decodeWith(path, [need](QSize full) { return decodeSizeFor(full, need); });
}

Decoded decodeFor(const QString& path, const viewrender::RenderKey& key) {
    return decodeWith(path, [&key](QSize full) { return planFor(full, key).decoded; });
}

} // namespace viewdecode
