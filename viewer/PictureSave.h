#pragma once

#include <QImage>
#include <QString>

// Saving the viewer's picture under a name the user chose: the encoder follows the name's extension, the
// old file stays until the new one is complete, and the outcome is one line for a message box.
namespace picsave {

// The save dialog's filter (BMP first, preselected) and the extension it adds to a bare name.
QString dialogFilter();
QString defaultSuffix(); // "JPG"

struct Encoder {
    QString mime;     // "image/bmp", ...
    int quality = -1; // JPEG quality, -1 for the encoder's default
};

// ".BMP", ".GIF", ".PNG", ".TIF" by their type; ".JPG" as JPEG at jpgLevel (clamped to 0..100); any other
// extension or none as JPEG at the encoder's default quality. Letter case does not matter.
Encoder encoderForName(const QString& fileName, int jpgLevel);

// Writes picture to path with the encoder its name calls for. Returns an image-services status (0 = Ok).
int savePicture(const QImage& picture, const QString& path, int jpgLevel);

// A status as the messages name it: "Ok", "Win32Error", ...; "<UnKnown>" for a number outside the list.
QString statusText(int status);

QString successMessage(const QString& path); // path + "成功保存!"
QString failureMessage(int status);          // "保存失败, 错误代码:" + statusText

} // namespace picsave
