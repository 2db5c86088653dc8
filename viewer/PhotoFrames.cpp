/*
 * Turns a catalogue of photo frames into entries and composes a picture with the frame an entry
 * names. Reading the catalogue only builds each image path as text; the image is looked up and
 * decoded when its frame is applied, so a missing file shows up there as an error text. Applying
 * resolves the path, decodes the frame, normalizes the entry's rectangle and paints background,
 * picture and frame in that order. No state is kept between calls.
 */
#include "PhotoFrames.h"

#include "core/Config.h"
#include "core/IniFile.h"
#include "imaging/ImageServices.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <limits>

namespace frames {

namespace {

const QString kCatalogue = QStringLiteral("Box.INI");

// A missing or unparsable value gives 0, so a broken BoxCount yields an empty list rather than an
// error.
int integer(const IniFile& ini, const QString& section, const char* key) {
    qint32 v = 0;
    return parseConfigInt(ini.readString(section, QLatin1String(key)), &v) ? v : 0;
}

} // namespace

QString sectionName(int i) {
    return i <= 9 ? QStringLiteral("Box0%1").arg(i) : QStringLiteral("Box%1").arg(i);
}

// The exact path wins; otherwise the folder is searched without regard to case. With no match the
// path comes back unchanged, so callers must still test that it exists.
QString resolveImagePath(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) return path;
    const QDir dir = info.dir();
    if (!dir.exists()) return path;
    const QString name = info.fileName();
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden))
        if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
    return path;
}

// Sections count from 0: a BoxCount of 12 reads Box00 to Box11. The folder must end in a
// separator, since names are appended directly.
std::vector<BoxEntry> readCatalogue(const QString& boxPath) {
    const QString file = resolveImagePath(boxPath + kCatalogue);
    if (!QFileInfo(file).isFile()) return {};
    IniFile ini;
    if (!ini.load(file)) return {};
    const int n = std::min(integer(ini, QStringLiteral("SYSTEM"), "BoxCount"), kMaxFrames);
    std::vector<BoxEntry> out;
    for (int i = 0; i < n; ++i) {
        const QString s = sectionName(i);
        BoxEntry e;
        e.BoxName = ini.readString(s, QStringLiteral("Name")).left(kMaxNameLength);
        e.x0 = integer(ini, s, "Left");
        e.y0 = integer(ini, s, "top");
        e.x1 = integer(ini, s, "Right");
        e.y1 = integer(ini, s, "bottom");
        e.PngFile1 = boxPath + ini.readString(s, QStringLiteral("box1")) + QStringLiteral(".PNG");
        out.push_back(std::move(e));
    }
    return out;
}

QRect pictureRect(const BoxEntry& e) {
    // 64-bit: the values come straight from a hand-edited file.
    const qint64 l = std::min(e.x0, e.x1), r = std::max(e.x0, e.x1);
    const qint64 t = std::min(e.y0, e.y1), b = std::max(e.y0, e.y1);
    // Right and bottom are exclusive: edges 10 and 110 give a width of 100. Equal edges give an
    // empty rectangle, and compose then leaves the picture out.
    const qint64 w = r - l, h = b - t;
    if (w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max()) return {};
    return QRect(int(l), int(t), int(w), int(h));
}

QImage compose(const QImage& picture, const QImage& frame, const QRect& target, QRgb background) {
    QImage r = imgsvc::newBitmap(frame.width(), frame.height());
    if (r.isNull()) return {};
    imgsvc::solidFill(r, background | 0xff000000u, r.rect());
    QPainter p(&r);
    // Only the part of the target inside the frame can show; a target far larger than any picture could
    // be is not drawn at all rather than scaled into memory that is not there.
    if (target.isValid() && r.rect().intersects(target) && imgsvc::fitsAllocation(target.width(), target.height()))
        imgsvc::drawPicture(p, picture, target, imgsvc::HighQualityBicubic, imgsvc::SourceOver);
    imgsvc::drawPicture(p, frame, r.rect(), imgsvc::HighQualityBicubic, imgsvc::SourceOver);
    return r;
}

Framed applyFrame(const QImage& picture, const BoxEntry& e, QRgb background) {
    const QString path = resolveImagePath(e.PngFile1);
    if (!QFileInfo::exists(path)) return {{}, QStringLiteral("找不到图框图片：\n") + e.PngFile1};
    const imgsvc::Picture f = imgsvc::openPicture(path);
    // Tested before the general failure below, which would also catch it and hide the size
    // message.
    if (f.status == imgsvc::OutOfMemory)
        return {{}, QStringLiteral("图框图片太大，无法载入：\n") + path};
    if (f.status != imgsvc::Ok || f.image.isNull())
        return {{}, QStringLiteral("图框图片无法读取（%1）：\n").arg(imgsvc::statusName(f.status)) + path};
    QImage r = compose(picture, f.image, pictureRect(e), background);
    if (r.isNull()) return {{}, QStringLiteral("内存不足，无法加上图框：\n") + path};
    return {std::move(r), {}};
}

} // namespace frames
