#include "ResizeJob.h"

#include "resize/ResizeGeometry.h"
#include "thumbs/ImageServices.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QPainter>

namespace resizejob {

namespace {

QString readReason(int status) {
    switch (status) {
    case imgsvc::FileNotFound:
        return QStringLiteral("文件不存在");
    case imgsvc::AccessDenied:
        return QStringLiteral("无法打开文件");
    case imgsvc::UnknownImageFormat:
        return QStringLiteral("不是可识别的图像");
    case imgsvc::OutOfMemory:
        return QStringLiteral("图像太大，无法处理");
    case imgsvc::InvalidParameter:
        return QStringLiteral("图像或目标尺寸为零");
    default:
        return QStringLiteral("文件损坏!");
    }
}

QString writeReason(int status) {
    switch (status) {
    case imgsvc::AccessDenied:
        return QStringLiteral("没有写入权限");
    case imgsvc::Win32Error:
        return QStringLiteral("目录不存在或无法写入");
    default:
        return QStringLiteral("无法编码 (%1)").arg(imgsvc::statusName(status));
    }
}

Result failed(int status, const QString& reason) {
    Result r;
    r.status = status;
    r.reason = reason;
    return r;
}

} // namespace

QImage render(const QString& picFile, const Settings& s, Result* result) {
    Result local;
    Result& r = result ? *result : local;
    r = failed(imgsvc::GenericError, {});
    QFile file(picFile);
    QImageReader reader;
    QByteArray format;
    int status = imgsvc::prepareReader(file, reader, &format);
    if (status != imgsvc::Ok) {
        r = failed(status, readReason(status));
        return {};
    }
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        r = failed(imgsvc::GenericError, readReason(imgsvc::GenericError));
        return {};
    }
    const resizegeom::Plan plan = resizegeom::plan(size.width(), size.height(), s.mode, s.width, s.height);
    if (!plan.valid()) {
        r = failed(imgsvc::InvalidParameter, readReason(imgsvc::InvalidParameter));
        return {};
    }
    const QSize decode = format == "jpeg" && s.dctScaling
                             ? resizegeom::dctDecodeSize(size.width(), size.height(), plan.draw.size())
                             : size;
    // The scaled copy of the picture and the output are held at once.
    if (!imgsvc::fitsAllocation(decode.width(), decode.height()) ||
        !imgsvc::fitsAllocation(plan.draw.width(), plan.draw.height()) ||
        !imgsvc::fitsAllocation(plan.output.width(), plan.output.height())) {
        r = failed(imgsvc::OutOfMemory, readReason(imgsvc::OutOfMemory));
        return {};
    }
    if (decode != size) reader.setScaledSize(decode);
    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) {
        r = failed(imgsvc::GenericError, readReason(imgsvc::GenericError));
        return {};
    }
    file.close();
    picture.setColorSpace(QColorSpace()); // pixels as stored, no colour management
    picture.convertTo(picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);

    QImage out = imgsvc::newBitmap(plan.output.width(), plan.output.height());
    if (out.isNull() || picture.isNull()) {
        r = failed(imgsvc::OutOfMemory, readReason(imgsvc::OutOfMemory));
        return {};
    }
    QPainter painter(&out);
    imgsvc::drawPicture(painter, picture, plan.draw, imgsvc::HighQualityBicubic, imgsvc::SourceOver);
    painter.end();
    r = Result{true, imgsvc::Ok, {}, picture.size()};
    return out;
}

Result convert(const QString& picFile, const QString& outPath, const Settings& s) {
    Result r;
    const QImage out = render(picFile, s, &r);
    if (!r.ok) return r;
    const QString encoder = imgsvc::encoderForMime(resizegeom::targetType(s.type).mime);
    const int status =
        imgsvc::saveToFile(out, outPath, encoder, s.type == 0 ? qBound(0, s.quality, 100) : -1);
    if (status != imgsvc::Ok) return failed(status, writeReason(status));
    return r;
}

} // namespace resizejob
