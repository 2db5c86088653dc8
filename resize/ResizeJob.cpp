#include "ResizeJob.h"

#include "core/FsName.h"
#include "imaging/ImageServices.h"
#include "imaging/JpegDecode.h"
#include "resize/ResizeGeometry.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <sys/stat.h>

namespace resizejob {

namespace {

QString readReason(int status) {
    switch (status) {
    case imgsvc::FileNotFound:
        return QStringLiteral("文件不存在");
    case imgsvc::AccessDenied:
        return QStringLiteral("无法打开文件");
    case imgsvc::UnknownImageFormat:
        return QStringLiteral("不是可识别的图像（可处理：%1）").arg(imgsvc::formatNames(imgsvc::reading()));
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

QImage render(const QString& picFile, const Settings& s, Result* result, jpegdecode::Scratch* scratch) {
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
    const QSize size = imgsvc::pictureSize(reader);
    if (!size.isValid() || size.isEmpty()) {
        r = failed(imgsvc::GenericError, readReason(imgsvc::GenericError));
        return {};
    }
    const resizegeom::Plan plan = resizegeom::plan(size.width(), size.height(), s.mode, s.width, s.height);
    if (!plan.valid()) {
        r = failed(imgsvc::InvalidParameter, readReason(imgsvc::InvalidParameter));
        return {};
    }
    const bool jpeg = format == "jpeg";
    const int scale =
        jpeg && s.dctScaling ? resizegeom::dctScale(size.width(), size.height(), plan.draw.size()) : 8;
    // The reduced copy of the picture and the output are held at once.
    if (!imgsvc::fitsAllocation(plan.draw.width(), plan.draw.height()) ||
        !imgsvc::fitsAllocation(plan.output.width(), plan.output.height())) {
        r = failed(imgsvc::OutOfMemory, readReason(imgsvc::OutOfMemory));
        return {};
    }
    QImage picture;
    const bool jpegOut = resizegeom::sanitizedType(s.type) == 0;
    status = jpeg ? imgsvc::readJpegScaled(reader, scale, scratch, &picture)
                  : imgsvc::readPicture(reader, &picture,
                                        jpegOut ? imgsvc::Detail::Straight : imgsvc::Detail::Exact);
    file.close();
    if (status != imgsvc::Ok) {
        r = failed(status, readReason(status));
        return {};
    }
    const QSize decoded = picture.size();

    QImage out;
    const bool reduces = plan.draw.width() < decoded.width() && plan.draw.height() < decoded.height();
    if (!picture.hasAlphaChannel() && reduces) {
        // An opaque picture covers the whole output in every mode, so the transparent bitmap under it would
        // never show: the reduced picture (or its middle, in fill mode) is the output.
        out = picture.scaled(plan.draw.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (out.size() != plan.output) out = out.copy(QRect(-plan.draw.topLeft(), plan.output));
        // Only JPEG drops the alpha channel; the other encoders write what the bitmap has.
        if (resizegeom::sanitizedType(s.type) != 0) out.convertTo(QImage::Format_ARGB32_Premultiplied);
    } else if (jpegOut && picture.hasAlphaChannel()) {
        // JPEG keeps the colour of every pixel and drops its alpha. Eight premultiplied bits leave a nearly
        // transparent pixel almost no colour to recover (alpha 2 of 255 has three steps per channel), so it
        // is drawn with sixteen and its straight colour taken from those.
        if (imgsvc::fitsAllocation(plan.output.width() * 2, plan.output.height())) { // 8 bytes a pixel
            QImage wide(plan.output, QImage::Format_RGBA64_Premultiplied);
            if (!wide.isNull()) {
                wide.fill(Qt::transparent);
                QPainter painter(&wide);
                imgsvc::drawPicture(painter, picture, plan.draw, imgsvc::HighQualityBicubic,
                                    imgsvc::SourceOver);
                painter.end();
                out = wide.convertToFormat(QImage::Format_ARGB32);
            }
        }
    } else {
        out = imgsvc::newBitmap(plan.output.width(), plan.output.height());
        if (!out.isNull()) {
            QPainter painter(&out);
            imgsvc::drawPicture(painter, picture, plan.draw, imgsvc::HighQualityBicubic, imgsvc::SourceOver);
        }
    }
    if (out.isNull()) {
        r = failed(imgsvc::OutOfMemory, readReason(imgsvc::OutOfMemory));
        return {};
    }
    r = Result{true, imgsvc::Ok, {}, decoded};
    return out;
}

Result convert(const QString& picFile, const QString& outPath, const Settings& s,
               jpegdecode::Scratch* scratch) {
    Result r;
    // rename(2) cannot put a file over a folder, whatever the folder's permissions say.
    struct stat st;
    if (::lstat(fsname::encode(outPath).constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return failed(imgsvc::Win32Error, QStringLiteral("已有同名的文件夹"));
    const QImage out = render(picFile, s, &r, scratch);
    if (!r.ok) return r;
    const QString encoder = imgsvc::encoderForMime(resizegeom::targetType(s.type).mime);
    // The output folder may be shared (the temporary folder is the default): a link planted at an output
    // name is replaced, never written through.
    const int status = imgsvc::saveToFile(out, outPath, encoder, s.type == 0 ? qBound(0, s.quality, 100) : -1,
                                          imgsvc::AtLink::Replace);
    if (status != imgsvc::Ok) return failed(status, writeReason(status));
    return r;
}

} // namespace resizejob
