/*
 * Finds the Box folder by testing the disk on each call.
 */
#include "InstallPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace installpaths {

QString frameFolder(const QString& exeDir) {
    const QString beside = exeDir + QStringLiteral("/Box/");
    if (QFileInfo(beside).isDir()) return beside;
    // cleanPath resolves the ".." and drops a trailing slash, so the slash is added afterwards.
    const QString installed =
        QDir::cleanPath(exeDir + QStringLiteral("/../share/veldrin/Box")) + QLatin1Char('/');
    if (QFileInfo(installed).isDir()) return installed;
    // Neither exists: the caller still gets a path, not an empty string.
    return beside;
}

QString frameFolder() {
    return frameFolder(QCoreApplication::applicationDirPath());
}

} // namespace installpaths
