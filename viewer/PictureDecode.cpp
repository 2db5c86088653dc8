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

// A file whose reads fail once the decode is no longer wanted: every decoder stops at its next read.
class StoppableFile : public QFile {
public:
    StoppableFile(const QString& path, const StopFlag* stop) : QFile(path), stop_(stop) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (stopped()) return -1;
        return QFile::readData(data, maxSize);
    }

public:
    bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

private:
    const StopFlag* stop_;
};

// `sizeFor` gives the size to decode a JPEG of the size it is given at.
template <typename SizeFor> Decoded decodeWith(const QString& path, SizeFor sizeFor, const StopFlag* stop) {
    Decoded d;
    StoppableFile file(path, stop);
    QImageReader reader;
    QByteArray format;
    d.status = imgsvc::prepareReader(file, reader, &format);
    if (file.stopped()) d.status = imgsvc::Aborted;
    if (d.status != imgsvc::Ok) return d;
    const QSize full = imgsvc::pictureSize(reader); // Qt's reader would inflate a PNG's text for it
    const QSize want = format == "jpeg" && full.isValid() ? sizeFor(full) : full;
    d.fullSize = full;
    d.exif = imgsvc::exifSummary(reader);
    if (!want.isEmpty() && want != full) {
        if (!imgsvc::fitsAllocation(want.width(), want.height())) {
            d.status = imgsvc::OutOfMemory;
            return d;
        }
        reader.setScaledSize(want);
    }
    // The image services decide everything about the decode (limits, formats, pixel layout), keep it within
    // the shared memory budget, and give 32-bit pixels without colour management.
    QImage image;
    d.status = imgsvc::readPicture(reader, &image);
    if (file.stopped()) d.status = imgsvc::Aborted;
    if (d.status != imgsvc::Ok) return d;
    d.image = std::move(image);
    if (want == full) d.fullSize = d.image.size();
    return d;
}

} // namespace

Decoded decode(const QString& path, QSize need, const StopFlag* stop) {
    return decodeWith(
        path, [need](QSize full) { return decodeSizeFor(full, need); }, stop);
}

Decoded decodeFor(const QString& path, const viewrender::RenderKey& key, const StopFlag* stop) {
    return decodeWith(
        path, [&key](QSize full) { return planFor(full, key).decoded; }, stop);
}

QString reasonFor(int status) {
    switch (status) {
    case imgsvc::Ok:
        return QString();
    case imgsvc::FileNotFound:
        return QStringLiteral("文件已不存在");
    case imgsvc::AccessDenied:
        return QStringLiteral("没有读取这个文件的权限");
    case imgsvc::UnknownImageFormat:
        return QStringLiteral("不是能识别的图片格式");
    case imgsvc::OutOfMemory:
        return QStringLiteral("图片太大，无法读入");
    default:
        return QStringLiteral("文件已损坏");
    }
}

} // namespace viewdecode
