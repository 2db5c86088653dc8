/*
 * Feeds raw bytes to the picture decoders, the EXIF parser and the configuration reader, and
 * aborts when a result contradicts itself. Entries whose reader wants a path go through InputFile;
 * the EXIF and 1/8 JPEG entries work on a copy in memory. Rejected input is a normal outcome and
 * returns false, so only a broken promise, or a failure to set up the input file, ends the
 * process.
 */
#include "fuzz/FuzzEntries.h"

#include "core/Config.h"
#include "core/IniFile.h"
#include "imaging/Exif.h"
#include "imaging/ImageServices.h"
#include "imaging/JpegEighth.h"
#include "thumbs/ThumbnailDecoder.h"

#include <QDir>
#include <QTemporaryFile>

#include <cstdlib>

namespace fuzzentry {

namespace {

// The decoders and the INI reader work on files, so each input is written to a file of its own (a fresh name,
// made with O_EXCL: nothing planted in the temporary folder is written through), removed when the entry
// returns.
class InputFile {
public:
    InputFile(const char* suffix, const uint8_t* data, size_t size)
        : file_(QDir::tempPath() + QStringLiteral("/veldrin-fuzz-XXXXXX") + QLatin1String(suffix)) {
        if (!file_.open()) std::abort();
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
        // Empty input skips it and leaves an empty file.
        for (size_t done = 0; done < size;) {
            const qint64 n = file_.write(reinterpret_cast<const char*>(data + done), qint64(size - done));
            if (n <= 0) std::abort();
            done += size_t(n);
        }
        // The readers open the file by its path, so bytes still in this object's buffer would be
        // missing for them.
        if (!file_.flush()) std::abort();
    }
    QString path() const { return file_.fileName(); }

private:
    // Deletes the file when destroyed, so the InputFile must outlive the calls that use its path.
    QTemporaryFile file_;
};

// Unlike assert, this also checks in builds with NDEBUG.
void require(bool promise) {
    if (!promise) std::abort();
}

void readEverything() {
    imgsvc::startup();
    imgsvc::setReading({true, true});
}

} // namespace

bool thumbnail(const uint8_t* data, size_t size) {
    readEverything();
    const InputFile input(".pic", data, size);
    const ThumbnailResult r = decodeThumbnail(input.path(), 200, 150, 0xff808080, true);
    if (r.ok) {
        require(!r.thumb.isNull());
        // The box is the 200 x 150 passed to decodeThumbnail; a side may not shrink to 0, however
        // narrow the picture.
        require(r.thumb.width() >= 1 && r.thumb.width() <= 200);
        require(r.thumb.height() >= 1 && r.thumb.height() <= 150);
        require(r.fullWidth > 0 && r.fullHeight > 0);
        require(r.orientation >= 1 && r.orientation <= 8);
    } else {
        require(r.thumb.isNull());
    }
    return r.ok;
}

bool picture(const uint8_t* data, size_t size) {
    readEverything();
    const InputFile input(".pic", data, size);
    const imgsvc::Picture pic = imgsvc::openPicture(input.path());
    // Checks both directions: Ok without an image and an image without Ok each abort.
    require((pic.status == imgsvc::Ok) == !pic.image.isNull());
    if (pic.status == imgsvc::Ok) {
        require(pic.image.format() == QImage::Format_RGB32 ||
                pic.image.format() == QImage::Format_ARGB32_Premultiplied);
    }
    return pic.status == imgsvc::Ok;
}

bool eighth(const uint8_t* data, size_t size) {
    imgsvc::startup();
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const jpegdecode::Decoded d = jpegeighth::decode(bytes, imgsvc::allocationLimitBytes());
    if (d.outcome != jpegdecode::Outcome::Ok) {
        require(d.image.isNull());
        return false;
    }
    require(!d.fullSize.isEmpty() && d.image.size() == jpegdecode::scaledSize(d.fullSize, 1));
    return true;
}

bool exif(const uint8_t* data, size_t size) {
    const exif::Info info = exif::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Must hold for unreadable input too, not just for blocks that parse.
    require(info.orientation >= 1 && info.orientation <= 8);
    // Six fields of at most 64 characters each, and their separators.
    require(info.summary.size() <= 6 * 66);
    // Orientation 1 with no summary counts as nothing read, even if the block states that
    // orientation itself.
    return info.orientation != 1 || !info.summary.isEmpty();
}

bool ini(const uint8_t* data, size_t size) {
    const InputFile input(".ini", data, size);
    // Built only to run its reading on the input; the result is not examined.
    const TConfig config(input.path(), QSize(1024, 768));
    IniFile file;
    if (!file.load(input.path())) return false;
    // Writing one key and reading it back holds for any file around it.
    require(file.writeString(QStringLiteral("SYSTEM"), QStringLiteral("TSYS_SKIN"), QStringLiteral("2")));
    require(file.readString(QStringLiteral("SYSTEM"), QStringLiteral("TSYS_SKIN")) == QLatin1String("2"));
    (void)file.content();
    return true;
}

} // namespace fuzzentry
