#include "fuzz/FuzzEntries.h"

#include "core/Config.h"
#include "core/IniFile.h"
#include "imaging/ImageServices.h"
#include "imaging/JpegEighth.h"
#include "thumbs/ThumbnailDecoder.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace fuzzentry {

namespace {

// The decoders and the INI reader work on files, so each input is written to one of this process.
QString inputFile(const char* suffix, const uint8_t* data, size_t size) {
    const QString path = QDir::tempPath() + QStringLiteral("/veldrin-fuzz-%1%2")
                                                .arg(QCoreApplication::applicationPid())
                                                .arg(QLatin1String(suffix));
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    ::close(fd);
    return path;
}

void require(bool promise) {
    if (!promise) std::abort();
}

} // namespace

bool thumbnail(const uint8_t* data, size_t size) {
    imgsvc::startup();
    const QString path = inputFile(".pic", data, size);
    const ThumbnailResult r = decodeThumbnail(path, 200, 150, 0xff808080);
    if (r.ok) {
        require(!r.thumb.isNull());
        require(r.thumb.width() >= 1 && r.thumb.width() <= 200);
        require(r.thumb.height() >= 1 && r.thumb.height() <= 150);
        require(r.fullWidth > 0 && r.fullHeight > 0);
    } else {
        require(r.thumb.isNull());
    }
    return r.ok;
}

bool picture(const uint8_t* data, size_t size) {
    imgsvc::startup();
    const QString path = inputFile(".pic", data, size);
    const imgsvc::Picture pic = imgsvc::openPicture(path);
    require((pic.status == imgsvc::Ok) == !pic.image.isNull());
    if (pic.status == imgsvc::Ok) {
        require(pic.image.format() == QImage::Format_RGB32 ||
                pic.image.format() == QImage::Format_ARGB32_Premultiplied);
    }
    return pic.status == imgsvc::Ok;
}

bool eighth(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const jpegdecode::Decoded d = jpegeighth::decode(bytes);
    if (d.outcome != jpegdecode::Outcome::Ok) {
        require(d.image.isNull());
        return false;
    }
    require(!d.fullSize.isEmpty() && d.image.size() == jpegdecode::scaledSize(d.fullSize, 1));
    return true;
}

bool ini(const uint8_t* data, size_t size) {
    const QString path = inputFile(".ini", data, size);
    const TConfig config(path, QSize(1024, 768));
    IniFile file;
    if (!file.load(path)) return false;
    // Writing one key and reading it back holds for any file around it.
    require(file.writeString(QStringLiteral("SYSTEM"), QStringLiteral("TSYS_SKIN"), QStringLiteral("2")));
    require(file.readString(QStringLiteral("SYSTEM"), QStringLiteral("TSYS_SKIN")) == QLatin1String("2"));
    (void)file.content();
    return true;
}

} // namespace fuzzentry
