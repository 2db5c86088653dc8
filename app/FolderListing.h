#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// Folder listing behind the folder tree: plain file-system work, no widgets.
namespace folders {

// Sub-folder names of `dir`, hidden (dot) folders left out, in display order (sortNames).
// Symbolic links to folders count as folders. A folder that is missing or cannot be read gives an
// empty list and `ok` false.
QStringList listSubFolders(const QString& dir, bool* ok = nullptr);

// Display order of folder names: letter case ignored, runs of digits compared by value ("img2" before
// "img10"); names that still tie are ordered by their UTF-16 code units so the order is total.
int compareNames(const QString& a, const QString& b);
void sortNames(QStringList& names);

// `dir` joined with one more name; "/" does not get a second slash.
QString childPath(const QString& dir, const QString& name);

// Absolute, clean path without a trailing '/', except "/" itself. Empty stays empty.
QString normalizedFolder(const QString& path);

// True when `path` is `base` or lies below it (both normalized).
bool isInside(const QString& path, const QString& base);

// One mounted file system as the system reports it.
struct Mount {
    QString rootPath;
    QByteArray device;
    QByteArray fsType;
    QString label;
    bool ready = true;
};

// A volume shown below the computer node.
struct Volume {
    QString path;
    QString name;
};

// The mounts a user would browse: real or network devices that are ready, without pseudo and system
// file systems, snaps, the root and the home folder (which have nodes of their own). Sorted by path,
// one entry per mount point.
std::vector<Volume> userVolumes(const std::vector<Mount>& mounts, const QString& home);

// The system's mounted file systems right now.
std::vector<Mount> currentMounts();

} // namespace folders
