#include "app/DataFolder.h"

#include "core/FsName.h"

#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace datafolder {

namespace {

QString osText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString location() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return QString();
    return base + QStringLiteral("/Veldrin/");
}

QString makeFolder(const QString& path) {
    if (path.isEmpty()) return osText(ENOENT);
    const QByteArray native = fsname::encode(path);
    // Each level in turn, so the error names the level that failed, not a guess.
    for (qsizetype i = 1; i <= native.size(); ++i) {
        if (i < native.size() && native.at(i) != '/') continue;
        const QByteArray level = native.left(i);
        struct stat st;
        if (::stat(level.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return osText(ENOTDIR);
            continue;
        }
        if (errno != ENOENT) return osText(errno);
        if (::mkdir(level.constData(), 0777) != 0 && errno != EEXIST) return osText(errno);
    }
    return QString();
}

} // namespace datafolder
