/*
 * Reads sub-folder names from the disk, puts them in a natural order and picks the mounts worth
 * showing as volumes. listSubFolders() sorts through sortNames(), which rests on compareNames().
 * userVolumes() filters a list that is passed in, such as the one from currentMounts(), so it can
 * be run on made-up mounts. Path tests go through isInside(), which needs normalized paths on both
 * sides. Nothing is kept between calls.
 */
#include "app/FolderListing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace folders {

namespace {

// Narrower than QChar::isDigit(), which also accepts digits of other scripts; compareNumbers()
// compares code units and needs one contiguous range.
bool isAsciiDigit(QChar c) {
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Compares the digit runs starting at i and j by value; advances both past their run.
int compareNumbers(const QString& a, qsizetype& i, const QString& b, qsizetype& j) {
    // Leading zeros are skipped but the last digit stays, so "000" still counts as "0". "007" and
    // "7" come out equal here.
    while (i < a.size() && a[i] == u'0' && i + 1 < a.size() && isAsciiDigit(a[i + 1]))
        ++i;
    while (j < b.size() && b[j] == u'0' && j + 1 < b.size() && isAsciiDigit(b[j + 1]))
        ++j;
    qsizetype ei = i, ej = j;
    while (ei < a.size() && isAsciiDigit(a[ei]))
        ++ei;
    while (ej < b.size() && isAsciiDigit(b[ej]))
        ++ej;
    int result = 0;
    // Without leading zeros the longer run is the larger number: "12" beats "9" by two digits to
    // one. Nothing is converted to an integer, so a run of any length cannot overflow.
    if (ei - i != ej - j) {
        result = ei - i < ej - j ? -1 : 1;
    } else {
        for (qsizetype k = 0; k < ei - i && result == 0; ++k) {
            if (a[i + k] != b[j + k]) result = a[i + k] < b[j + k] ? -1 : 1;
        }
    }
    // Both positions move on even when the numbers are equal; the loop in compareNames() relies on
    // that to make progress.
    i = ei;
    j = ej;
    return result;
}

bool hasPrefixFolder(const QString& path, const char* base) {
    return isInside(path, QString::fromLatin1(base));
}

// Mount points of the system itself, not of data a user browses.
bool isSystemMountPoint(const QString& path) {
    static const char* const systemFolders[] = {"/boot",  "/efi", "/proc", "/sys", "/dev",  "/snap",
                                                "/var",   "/usr", "/etc",  "/tmp", "/root", "/lib",
                                                "/lib64", "/bin", "/sbin", "/nix", "/gnu",  "/recovery"};
    for (const char* folder : systemFolders) {
        if (hasPrefixFolder(path, folder)) return true;
    }
    // Mounts below /run/media stay in, as removable disks are commonly mounted there.
    return hasPrefixFolder(path, "/run") && !hasPrefixFolder(path, "/run/media");
}

bool isNetworkFileSystem(const QByteArray& type) {
    static const char* const types[] = {"nfs",   "nfs4",       "cifs", "smb3",
                                        "smbfs", "fuse.sshfs", "9p",   "virtiofs"};
    return std::any_of(std::begin(types), std::end(types), [&](const char* t) { return type == t; });
}

bool isPseudoFileSystem(const QByteArray& type) {
    static const char* const types[] = {"squashfs",  "overlay",       "tmpfs",       "devtmpfs",
                                        "proc",      "sysfs",         "ramfs",       "autofs",
                                        "efivarfs",  "fuse.snapfuse", "fuse.portal", "fuse.gvfsd-fuse",
                                        "fuse.lxcfs"};
    return std::any_of(std::begin(types), std::end(types), [&](const char* t) { return type == t; });
}

} // namespace

QStringList listSubFolders(const QString& dir, bool* ok) {
    QStringList names;
    if (ok) *ok = false;
    DIR* d = opendir(QFile::encodeName(dir).constData());
    if (!d) return names;
    if (ok) *ok = true;
    // This descriptor belongs to d and is closed by closedir(), so it must not be closed
    // separately.
    const int fd = dirfd(d);
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue; // ".", ".." and hidden folders
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            // Only links and file systems without entry types cost a stat.
            struct stat st;
            // Flag 0 makes fstatat() follow links, so a link to a folder counts as one, while a
            // dangling link fails and is left out.
            folder = fstatat(fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) names.append(QFile::decodeName(e->d_name));
    }
    closedir(d);
    sortNames(names);
    return names;
}

int compareNames(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            if (const int r = compareNumbers(a, i, b, j)) return r;
            continue;
        }
        const char16_t ca = a[i].toCaseFolded().unicode();
        const char16_t cb = b[j].toCaseFolded().unicode();
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One name ran out first, so the shorter one leads: "img" before "img2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Reached by names equal so far, such as "img007" and "img7"; here '0' < '7' puts "img007"
    // first. Without this step their order after sorting would be unspecified.
    const int tie = QString::compare(a, b, Qt::CaseSensitive);
    return tie < 0 ? -1 : (tie > 0 ? 1 : 0);
}

void sortNames(QStringList& names) {
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return compareNames(a, b) < 0; });
}

QString childPath(const QString& dir, const QString& name) {
    return dir.endsWith(u'/') ? dir + name : dir + u'/' + name;
}

QString normalizedFolder(const QString& path) {
    if (path.isEmpty()) return {};
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isInside(const QString& path, const QString& base) {
    if (path == base) return true;
    if (base == QLatin1String("/")) return path.startsWith(u'/');
    // The character after the base must be '/', so "/data/ab2" is not taken to lie inside
    // "/data/ab".
    return path.startsWith(base) && path.size() > base.size() && path[base.size()] == u'/';
}

std::vector<Volume> userVolumes(const std::vector<Mount>& mounts, const QString& home) {
    std::vector<Volume> volumes;
    QSet<QString> seen;
    for (const Mount& m : mounts) {
        const QString path = normalizedFolder(m.rootPath);
        if (path.isEmpty() || !m.ready || seen.contains(path)) continue;
        // Drops mounts with neither a device node nor a network type; a network share has no /dev/
        // path and is let in by its type.
        if (!m.device.startsWith("/dev/") && !isNetworkFileSystem(m.fsType)) continue;
        if (isPseudoFileSystem(m.fsType) || m.device.startsWith("/dev/loop")) continue;
        // The root and anything holding the home folder are reached through their own nodes.
        if (path == QLatin1String("/") || isInside(home, path) || isSystemMountPoint(path)) continue;
        // Recorded only once a mount has passed the filters, so a rejected one does not block a
        // later mount at the same path.
        seen.insert(path);
        QString name = m.label.trimmed();
        // A volume without a label takes the last part of its path: "/media/disk1" becomes
        // "disk1".
        if (name.isEmpty()) name = QFileInfo(path).fileName();
        volumes.push_back({path, name});
    }
    std::sort(volumes.begin(), volumes.end(),
              [](const Volume& a, const Volume& b) { return a.path < b.path; });
    return volumes;
}

std::vector<Mount> currentMounts() {
    std::vector<Mount> mounts;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
        if (!info.isValid()) continue;
        mounts.push_back(
            {info.rootPath(), info.device(), info.fileSystemType(), info.name(), info.isReady()});
    }
    return mounts;
}

} // namespace folders
