#pragma once

// Keeping a catalog of many years tidy: what it holds for folders that are gone, deleting those rows, and
// giving the space they took back to the disk. Nothing here deletes on its own: the window asks the user.

#include <QString>

#include <functional>
#include <vector>

class SqliteDb;

namespace catalogupkeep {

// Where a folder the catalog knows is now.
enum class Presence {
    Present,   // the folder is there
    Gone,      // deleted, renamed or moved: its disk is there and the folder is not
    Unmounted, // on a removable or network volume that is not mounted now (its mount point missing or empty)
};

// Looks the folder up on disk. A folder whose nearest existing level is a mount point of this machine (one
// of `mountPoints`, or a folder on another device than its parent) with nothing in it, or on a volume below
// /media, /run/media, /mnt, /net or a desktop's remote mounts whose volume folder is missing or empty, counts
// as unmounted: it may come back. An empty folder that is no mount point proves nothing: what was below it
// is gone.
Presence presenceOf(const QString& folder, const QList<QByteArray>& mountPoints);
// With the mount points this machine knows: those mounted now and those /etc/fstab names.
Presence presenceOf(const QString& folder);

// The mount points named by a table in the form of /etc/fstab (second field) or /proc/self/mountinfo (fifth
// field), with their octal escapes ("\040" for a space) undone.
QList<QByteArray> mountPointsIn(const QByteArray& table, bool mountinfo);

struct FolderRows {
    qint64 tableID = 0;
    QString path;
    qint64 rows = 0; // over every size table
    Presence presence = Presence::Present;
};

struct Survey {
    qint64 fileBytes = 0; // the catalog file
    qint64 freeBytes = 0; // pages the file holds that no row uses
    qint64 folders = 0, rows = 0;
    qint64 bytesPerRow = 0; // on average, what a row takes in the file
    std::vector<FolderRows> gone, unmounted;
    QStringList sizeTables;
};

// Counts every folder's rows from the size tables' indexes and looks each folder up on disk. `tick` is
// called now and then with the folders looked at so far and their number; false stops the survey, which
// then returns an empty one. Throws SqliteError.
Survey survey(SqliteDb& db, const QString& catalogFile, const std::function<bool(int, int)>& tick = {},
              const std::function<Presence(const QString&)>& presence =
                  static_cast<Presence (*)(const QString&)>(presenceOf));

// Deletes every row of the folders (size tables and folder table), a few folders per transaction: a stop
// (`tick` returning false, called with the folders done and their number) keeps the folders done before it
// and nothing of the one under way. Returns the folders deleted. Throws SqliteError.
int deleteFolders(SqliteDb& db, const std::vector<qint64>& tableIDs,
                  const std::function<bool(int, int)>& tick = {});

// Copies the catalog, every row under its own row key, into a new file `target` that holds no unused pages,
// with the tables' indexes. SQLite's VACUUM would renumber the folder table's rows, to which every size table
// refers. The folders of `leaveOut` (folder table keys) are not copied, rows and all: deleting them first
// would cost as much again. `tick` gets the rows passed and their number; false stops the copy and removes
// `target`. Returns false when stopped. Throws SqliteError (and removes `target`).
bool copyCompact(SqliteDb& db, const QString& target, const std::function<bool(qint64, qint64)>& tick = {},
                 const std::vector<qint64>& leaveOut = {});

// The name of the compact copy beside the catalog, and whatever a copy cut short left there is removed.
QString compactCopyName(const QString& catalogFile);
void removeCompactCopy(const QString& catalogFile);
// Puts the compact copy in the catalog's place, in one rename; the catalog's connections must be closed.
// False (with the reason) leaves both as they were.
bool putCompactCopyInPlace(const QString& catalogFile, QString* error = nullptr);

} // namespace catalogupkeep
