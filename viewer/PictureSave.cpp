/*
 * Maps the extension of a file name to an image type and quality, has the image services write the
 * picture with them, and words the resulting status for the user.
 */
#include "PictureSave.h"

#include "imaging/ImageServices.h"

#include <QFileInfo>

#include <algorithm>

namespace picsave {

QString dialogFilter() {
    // Both letter cases: file names on Linux are case-sensitive, and the dialog should still list them.
    return QStringLiteral("BMP 文件 (*.BMP *.bmp);;JPG 文件 (*.JPG *.jpg);;PNG 文件 (*.PNG *.png);;"
                          "TIF 文件 (*.TIF *.tif);;GIF 文件 (*.GIF *.gif)");
}

QString defaultSuffix() {
    return QStringLiteral("JPG");
}

Encoder encoderForName(const QString& fileName, int jpgLevel) {
    // Only the part after the last dot counts: "a.b.png" gives PNG.
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    if (ext == QLatin1String("BMP")) return {QStringLiteral("image/bmp")};
    if (ext == QLatin1String("GIF")) return {QStringLiteral("image/gif")};
    if (ext == QLatin1String("PNG")) return {QStringLiteral("image/png")};
    if (ext == QLatin1String("TIF")) return {QStringLiteral("image/tiff")};
    // A level of 130 becomes 100 and -5 becomes 0. The other types ignore jpgLevel and keep
    // quality -1.
    if (ext == QLatin1String("JPG")) return {QStringLiteral("image/jpeg"), std::clamp(jpgLevel, 0, 100)};
    return {QStringLiteral("image/jpeg")};
}

int savePicture(const QImage& picture, const QString& path, int jpgLevel) {
    const Encoder e = encoderForName(path, jpgLevel);
    return imgsvc::saveToFile(picture, path, imgsvc::encoderForMime(e.mime), e.quality);
}

QString statusText(int status) {
    // The range test relies on Ok being the lowest status code and PropertyNotSupported the
    // highest.
    if (status < imgsvc::Ok || status > imgsvc::PropertyNotSupported) return QStringLiteral("<UnKnown>");
    return imgsvc::statusName(status);
}

QString successMessage(const QString& path) {
    return path + QStringLiteral("成功保存!");
}

QString failureMessage(int status) {
    return QStringLiteral("保存失败, 错误代码:") + statusText(status);
}

} // namespace picsave
