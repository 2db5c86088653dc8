/*
 * Names the per-user data folder, creates it and tests whether files can be made in it.
 * makeFolder() and writeProblem() hand back error text, empty for success; the probe needs an
 * existing folder, so creation comes first.
 */
#include "app/DataFolder.h"

#include "core/FsName.h"
#include "core/SystemText.h"

#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace datafolder {

namespace {

QString osText(int error) {
    return systemText(error);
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
        // Cuts at each '/' and at the end: "/a/b" gives "/a", then "/a/b".
        if (i < native.size() && native.at(i) != '/') continue;
        const QByteArray level = native.left(i);
        struct stat st;
        if (::stat(level.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return osText(ENOTDIR);
            continue;
        }
        if (errno != ENOENT) return osText(errno);
        // EEXIST is no failure: another process may have made the level since the stat.
        if (::mkdir(level.constData(), 0777) != 0 && errno != EEXIST) return osText(errno);
    }
    return QString();
}

QString writeProblem(const QString& folder) {
    // mkstemp() overwrites the X's in place, so probe then holds the real name for unlink().
    QByteArray probe = fsname::encode(folder) + ".veldrin-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return osText(errno);
    ::close(fd);
    ::unlink(probe.constData());
    return QString();
}

} // namespace datafolder
