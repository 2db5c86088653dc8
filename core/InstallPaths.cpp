/*
 * Picks the photo-frame folder from two candidates in two passes, so one holding a catalogue wins
 * over an earlier one that merely exists.
 */
#include "InstallPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace installpaths {

namespace {

// The name filter ignores case because QDir::CaseSensitive is not set.
bool holdsCatalogue(const QString& folder) {
    // Frames copied from elsewhere may spell it box.ini.
    const QStringList names = QDir(folder).entryList({QStringLiteral("Box.INI")}, QDir::Files | QDir::Hidden);
    return !names.isEmpty();
}

} // namespace

QString frameFolder(const QString& exeDir) {
    // cleanPath resolves the "..": /usr/bin leads to /usr/share/veldrin/Box/.
    const QString candidates[] = {QDir::cleanPath(exeDir + QStringLiteral("/Box")) + QLatin1Char('/'),
                                  QDir::cleanPath(exeDir + QStringLiteral("/../share/veldrin/Box")) +
                                      QLatin1Char('/')};
    for (const QString& folder : candidates)
        if (holdsCatalogue(folder)) return folder;
    for (const QString& folder : candidates)
        if (QFileInfo(folder).isDir()) return folder;
    return candidates[0];
}

QString frameFolder() {
    // applicationDirPath needs the QCoreApplication object to exist already.
    return frameFolder(QCoreApplication::applicationDirPath());
}

} // namespace installpaths
