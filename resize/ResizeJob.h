#pragma once

#include <QImage>
#include <QString>

namespace jpegdecode {
class Scratch;
}

// Converting one picture for the batch resize. Reentrant: the batch runs it on several threads at once.
namespace resizejob {

struct Settings {
    int type = 0;     // resizegeom::targetType
    int mode = 0;     // resizegeom::Mode
    int width = 1600; // target
    int height = 1600;
    int quality = 100;      // JPEG quality 0..100
    bool dctScaling = true; // let libjpeg reduce large JPEG sources while decoding
};

struct Result {
    bool ok = false;
    int status = 0; // imgsvc::Status
    QString reason; // for the user, empty when ok
    QSize decoded;  // size the source was decoded at
};

// The output bitmap of picFile for settings (RGB32 for JPEG output, ARGB otherwise); null with status and
// reason set when the picture cannot be read or scaled. scratch: decode memory a worker keeps between
// pictures; the result never refers to it.
QImage render(const QString& picFile, const Settings& settings, Result* result,
              jpegdecode::Scratch* scratch = nullptr);

// Renders picFile and writes it to outPath; the file appears under its name only once complete.
Result convert(const QString& picFile, const QString& outPath, const Settings& settings,
               jpegdecode::Scratch* scratch = nullptr);

} // namespace resizejob
