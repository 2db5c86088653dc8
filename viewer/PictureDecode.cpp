#include "PictureDecode.h"

#include "ViewerRender.h"
#include "thumbs/ImageServices.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>

namespace viewdecode {

QSize scaledBy(QSize full, int eighths) {
    const auto up = [eighths](int v) { return int((qint64(v) * eighths + 7) / 8); };
    return QSize(up(full.width()), up(full.height()));
}

QSize decodeSizeFor(QSize full, QSize need) {
    if (full.isEmpty() || need.isEmpty()) return full;
    for (int m = 1; m < 8; ++m) {
        const QSize s = scaledBy(full, m);
        if (s.width() >= need.width() && s.height() >= need.height()) return s;
    }
    return full;
}

QSize neededFor(int tsZoom, QSize full, QSize visible) {
    return viewrender::layoutFor(tsZoom, full, visible).displayed;
}

namespace {

// `needFor` gives the pixels needed of a picture of the size it is given.
template <typename NeedFor>
Decoded decodeWith(const QString& path, NeedFor needFor) {
    Decoded d;
    QFile file(path);
    QImageReader reader;
    QByteArray format;
    if (imgsvc::prepareReader(file, reader, &format) != imgsvc::Ok) return d;
    const QSize full = reader.size();
    const QSize want = format == "jpeg" && full.isValid() ? decodeSizeFor(full, needFor(full)) : full;
    if (want.isEmpty() || want == full) {
        file.close();
        // The image services decide everything about a full decode (limits, formats, pixel layout).
        d.image = imgsvc::openPicture(path).image;
        d.fullSize = d.image.isNull() ? full : d.image.size();
        return d;
    }
    if (!imgsvc::fitsAllocation(want.width(), want.height())) return d;
    reader.setScaledSize(want);
    QImage image;
    if (!reader.read(&image) || image.isNull()) return d;
    // The same pixels as a full decode gives: no colour management, 32-bit opaque (JPEG has no alpha).
    image.setColorSpace(QColorSpace());
    if (image.format() != QImage::Format_RGB32) image.convertTo(QImage::Format_RGB32);
    if (image.isNull()) return d;
    d.image = std::move(image);
    d.fullSize = full;
    return d;
}

} // namespace

Decoded decode(const QString& path, QSize need) {
    return decodeWith(path, [need](QSize) { return need; });
}

Decoded decodeFor(const QString& path, const viewrender::RenderKey& key) {
    return decodeWith(path, [&key](QSize full) { return neededFor(key.tsZoom, full, key.visible); });
}

} // namespace viewdecode
