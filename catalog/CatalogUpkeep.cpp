/*
 * Finds out which catalog folders are still on the disk, deletes the rows of chosen folders and
 * rewrites the catalog as a compact file. survey adds up each folder's rows over the size tables
 * and sorts missing folders into gone and unmounted, a distinction presenceOf draws from the mount
 * tables and the nearest folder that still exists. Compacting takes two steps in order:
 * copyCompact writes and syncs the new file, then putCompactCopyInPlace renames it over the
 * catalog. A progress callback that returns false stops the work: survey then returns an empty
 * result, deleteFolders keeps the batches already committed, and copyCompact discards its file.
 */
#include "catalog/CatalogUpkeep.h"

#include "catalog/CatalogSql.h"
#include "catalog/SqliteDb.h"
#include "core/FsName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <limits>
#include <map>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace catalogupkeep {

namespace {

bool isFolder(const QByteArray& path) {
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that cannot be opened counts as not empty, so presenceOf does not take an unreadable
// folder for a bare mount point.
bool isEmptyFolder(const QByteArray& path) {
    DIR* dir = ::opendir(path.constData());
    if (!dir) return false;
    bool empty = true;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        empty = false;
        break;
    }
    ::closedir(dir);
    return empty;
}

// Works on the text alone: "/a/b" gives "/a", and "/a" gives "/". Since "/" is its own parent,
// loops that climb with it must stop there.
QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// A mounted volume has another device number than the folder above it. If either stat fails the
// answer is false.
bool isMountPoint(const QByteArray& path) {
    struct stat own, parent;
    return ::stat(path.constData(), &own) == 0 && ::stat(parentOf(path).constData(), &parent) == 0 &&
           own.st_dev != parent.st_dev;
}

// Folders whose sub-folders are volumes mounted when plugged in or reached: removable disks, network
// shares, the desktop's remote folders. A user's folder below them holds the volumes of that user.
const char* const kVolumeParents[] = {"/media", "/run/media", "/mnt", "/net", "/run/user"};

// The size tables: "QOR" + width + "x" + height.
QStringList sizeTablesOf(SqliteDb& db) {
    // Anchored at both ends because the names found here are put unquoted into statements:
    // QOR200x150 passes, QOR200x150_old does not.
    static const QRegularExpression name(QStringLiteral("^QOR\\d+x\\d+$"));
    QStringList out;
    SqliteTable t =
        db.GetTable(QStringLiteral("select name from sqlite_master where type = 'table' order by name"));
    for (t.MoveFirst(); !t.Eof(); t.Next())
        if (name.match(t.FieldAsString(0)).hasMatch()) out << t.FieldAsString(0);
    return out;
}

qint64 pragmaValue(SqliteDb& db, const char* pragma) {
    return db.GetTable(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma))).FieldAsInteger(0);
}

// Serves as both the insert list and the select list in copyCompact, so values are matched by
// column name even if the source table has its columns in another order.
const QString kSizeColumns =
    QStringLiteral("time,size,attr,name,idx,width,height,image,tableID,NameIdx,exif");

} // namespace

// The mount point is the fifth field of a mountinfo line and the second of an fstab line. Entries
// without a path there, such as swap, are skipped.
QList<QByteArray> mountPointsIn(const QByteArray& table, bool mountinfo) {
    QList<QByteArray> out;
    for (const QByteArray& line : table.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
        const QList<QByteArray> fields = trimmed.simplified().split(' ');
        const int at = mountinfo ? 4 : 1;
        if (fields.size() <= at || !fields[at].startsWith('/')) continue;
        QByteArray point;
        const QByteArray& f = fields[at];
        for (qsizetype i = 0; i < f.size(); ++i) {
            // Blanks and the like are written as a backslash and three octal digits: \040 is 4 * 8
            // = 32, a space. A first digit of at most 3 keeps the value within a byte (\377 is
            // 255). Anything else is kept as it stands.
            if (f[i] == '\\' && i + 3 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '3') {
                bool ok = false;
                const int c = f.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    point += char(c);
                    i += 3;
                    continue;
                }
            }
            point += f[i];
        }
        // presenceOf compares these with paths that have no trailing slash; only the root keeps
        // its own.
        while (point.size() > 1 && point.endsWith('/'))
            point.chop(1);
        out << point;
    }
    return out;
}

Presence presenceOf(const QString& folder) {
    // Read only when a folder is missing: most are there.
    const QByteArray path = fsname::encode(QDir::cleanPath(folder));
    struct stat st;
    if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? Presence::Present : Presence::Gone;
    QList<QByteArray> points;
    static const std::pair<const char*, bool> kTables[] = {{"/proc/self/mountinfo", true},
                                                           {"/etc/fstab", false}};
    // mountinfo lists what is mounted now, fstab also what could be. A volume that is not mounted
    // at the moment can be recognised only through the second. A file that cannot be opened adds
    // nothing.
    for (const auto& [file, mountinfo] : kTables) {
        QFile f(QString::fromLatin1(file));
        if (f.open(QIODevice::ReadOnly)) points += mountPointsIn(f.read(4 << 20), mountinfo);
    }
    return presenceOf(folder, points);
}

Presence presenceOf(const QString& folder, const QList<QByteArray>& mountPoints) {
    const QByteArray path = fsname::encode(QDir::cleanPath(folder));
    struct stat st;
    if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? Presence::Present : Presence::Gone;
    // Climbs to the nearest ancestor that exists; the tests below judge the missing folder by what
    // that ancestor is.
    QByteArray up = parentOf(path);
    while (up != "/" && !isFolder(up))
        up = parentOf(up);
    // Nothing mounted on a mount point leaves it an empty folder; any other empty folder is only empty.
    if (up != "/" && isEmptyFolder(up) && (mountPoints.contains(up) || isMountPoint(up)))
        return Presence::Unmounted;
    for (const char* parent : kVolumeParents) {
        const QByteArray p(parent);
        if (!path.startsWith(p + '/')) continue;
        // What is left is at most the folder of the volumes or the user's folder among them (or the desktop's
        // folder of remote mounts): the volume itself is not there.
        const int below = p == "/run/user" ? 2 : 1;
        // Take /media/ann/DISK/pics. If only /media/ann exists, one step up is /media, and as
        // /media/ann is no mount point the answer is Unmounted. If /media/ann/DISK exists, one
        // step up is /media/ann, no match, and the folder is Gone. Under /run/user two steps are
        // taken, as the volumes lie one level deeper.
        QByteArray level = up;
        for (int i = 0; i < below && level.size() > p.size(); ++i)
            level = parentOf(level);
        // Covers the case where even the folder of volumes is missing, or is the last thing that
        // exists: nothing of the volume can be seen.
        if (up == "/" || p.startsWith(up + '/') || up == p) return Presence::Unmounted;
        // One level below: a user's folder of volumes, or a volume that is mounted (its own device) and
        // merely lacks the folder.
        if (level == p) return p != "/run/user" && isMountPoint(up) ? Presence::Gone : Presence::Unmounted;
    }
    return Presence::Gone;
}

// Until the rename, a failure returns false with the catalog's content untouched and the copy left
// for removeCompactCopy. The rename swaps the files in one step, so the name always leads to a
// whole catalog. A connection still open on the old file would go on using that file, so it must
// be closed first.
bool putCompactCopyInPlace(const QString& catalogFile, QString* error) {
    const QByteArray catalog = fsname::encode(catalogFile),
                     copy = fsname::encode(compactCopyName(catalogFile));
    // A journal beside the catalog would be played into the copy when it is next opened.
    struct stat st;
    if (::stat((catalog + "-journal").constData(), &st) == 0) {
        if (error) *error = QStringLiteral("%1-journal").arg(catalogFile);
        return false;
    }
    // The copy takes the catalog's place, so also its mode and owner: a private catalog stays private.
    struct stat old;
    if (::stat(catalog.constData(), &old) == 0) {
        if (const int fd = ::open(copy.constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            // Someone else's group (or, for root, someone else's file): kept as far as the system lets us.
            if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
                // The second attempt leaves the owner alone and sets just the group, which an
                // ordinary user may do for groups they belong to. Failing at both is accepted.
                [[maybe_unused]] const bool owned =
                    ::fchown(fd, old.st_uid, old.st_gid) == 0 || ::fchown(fd, uid_t(-1), old.st_gid) == 0;
            }
            // After the owner: chown clears the set-id bits.
            const bool kept = ::fchmod(fd, old.st_mode & 07777) == 0;
            ::close(fd);
            if (!kept) {
                if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
        }
    }
    if (::rename(copy.constData(), catalog.constData()) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The rename itself on the disk.
    const int dir = ::open(parentOf(catalog).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // No error is reported if this fails, because the rename has already happened and the new
    // catalog is in use.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

Survey survey(SqliteDb& db, const QString& catalogFile, const std::function<bool(int, int)>& tick,
              const std::function<Presence(const QString&)>& presence) {
    Survey s;
    s.fileBytes = QFileInfo(catalogFile).size();
    // Pages on the free list hold no data but still take up room in the file; a compact copy
    // leaves them out.
    s.freeBytes = pragmaValue(db, "freelist_count") * pragmaValue(db, "page_size");
    s.sizeTables = sizeTablesOf(db);
    // Keyed by tableID and summed over the size tables: a folder with 40 rows in one and 25 in
    // another has 65.
    std::map<qint64, qint64> rowsOf;
    for (const QString& table : s.sizeTables) {
        // Counted from the (tableID, NameIdx) index, not from the rows and their thumbnails.
        SqliteTable t = db.GetTable(QStringLiteral("select tableID, count(*) from ") + table +
                                    QStringLiteral(" group by tableID"));
        for (t.MoveFirst(); !t.Eof(); t.Next()) {
            rowsOf[t.FieldAsInteger(0)] += t.FieldAsInteger(1);
            s.rows += t.FieldAsInteger(1);
        }
    }
    SqliteTable folders = db.GetTable(QStringLiteral("select ROWID, Path from PathSum order by Path"));
    s.folders = folders.Count();
    // The average share of the used bytes: 100,000,000 in the file less 20,000,000 free, over
    // 1,000 rows, is 80,000. max keeps it from going negative when the file size reads as 0.
    s.bytesPerRow = s.rows > 0 ? std::max<qint64>(0, s.fileBytes - s.freeBytes) / s.rows : 0;
    int done = 0;
    for (folders.MoveFirst(); !folders.Eof(); folders.Next(), ++done) {
        // Asked before every 50th folder, starting with the first. Stopping returns an empty
        // Survey, so a partial list of gone folders is never handed on.
        if (tick && done % 50 == 0 && !tick(done, int(s.folders))) return {};
        FolderRows f{folders.FieldAsInteger(0), folders.FieldAsString(1), 0, Presence::Present};
        const auto it = rowsOf.find(f.tableID);
        f.rows = it == rowsOf.end() ? 0 : it->second;
        f.presence = presence(f.path);
        if (f.presence == Presence::Gone) s.gone.push_back(f);
        if (f.presence == Presence::Unmounted) s.unmounted.push_back(f);
    }
    if (tick) tick(done, int(s.folders));
    return s;
}

// Works in transactions of eight folders and can be stopped between them: 20 folders go as 8, 8
// and 4. The return value counts the folders whose deletion is committed; a failed batch is rolled
// back and thrown, while earlier ones stay deleted.
int deleteFolders(SqliteDb& db, const std::vector<qint64>& tableIDs,
                  const std::function<bool(int, int)>& tick) {
    const QStringList tables = sizeTablesOf(db);
    constexpr size_t kPerTransaction = 8;
    int done = 0;
    // SQLite does not nest transactions. Committing earlier work first also means that a rollback
    // below undoes no more than its own batch.
    catalogsql::commitAll(db);
    for (size_t from = 0; from < tableIDs.size(); from += kPerTransaction) {
        if (tick && !tick(done, int(tableIDs.size()))) break;
        db.BeginTransaction();
        try {
            const size_t to = std::min(tableIDs.size(), from + kPerTransaction);
            for (size_t i = from; i < to; ++i) {
                // The picture rows go in the same transaction as the folder's row. SQLite may give
                // a deleted ROWID to a new folder, which would then inherit any rows left behind
                // under that tableID.
                for (const QString& table : tables)
                    db.ExecSQL(QStringLiteral("delete from ") + table + QStringLiteral(" where tableID = ?"),
                               {tableIDs[i]});
                db.ExecSQL(QStringLiteral("delete from PathSum where ROWID = ?"), {tableIDs[i]});
            }
            db.Commit();
            done = int(to);
        } catch (const SqliteError&) {
            db.Rollback();
            throw;
        }
    }
    if (tick) tick(done, int(tableIDs.size()));
    return done;
}

// The copy lies beside the catalog, hence on the same file system, without which the final rename
// could not work.
QString compactCopyName(const QString& catalogFile) {
    return catalogFile + QStringLiteral(".compact");
}

void removeCompactCopy(const QString& catalogFile) {
    for (const char* suffix : {"", "-journal"})
        ::unlink(fsname::encode(compactCopyName(catalogFile) + QLatin1String(suffix)).constData());
}

// Returns true once the whole copy is on the disk and false when tick stopped it; failures are
// thrown. After a stop or a failure the target is removed. Folders whose tableID is in leaveOut
// are omitted together with their rows; the catalog's own tables are only read.
bool copyCompact(SqliteDb& db, const QString& target, const std::function<bool(qint64, qint64)>& tick,
                 const std::vector<qint64>& leaveOut) {
    // Each statement has its own try, since either the attachment or the temp table may not exist.
    // Detaching comes first so that SQLite has closed the file before it is unlinked.
    const auto discard = [&] {
        try {
            db.ExecSQL(QStringLiteral("DETACH compact"));
        } catch (const SqliteError&) {
        }
        try {
            db.ExecSQL(QStringLiteral("drop table if exists temp.vd_leave_out"));
        } catch (const SqliteError&) {
        }
        for (const char* suffix : {"", "-journal"})
            ::unlink(fsname::encode(target + QLatin1String(suffix)).constData());
    };
    // A file left by an interrupted attempt would already hold the tables, and the Create table
    // statements below would fail on it.
    discard();
    catalogsql::commitAll(db);
    const QStringList tables = sizeTablesOf(db);
    // Only tables of ours are copied: a catalog that holds others is not ours alone to rewrite.
    SqliteTable all = db.GetTable(QStringLiteral("select name from main.sqlite_master where type = 'table' "
                                                 "and name not like 'sqlite\\_%' escape '\\'"));
    for (all.MoveFirst(); !all.Eof(); all.Next())
        if (all.FieldAsString(0) != QLatin1String("PathSum") && !tables.contains(all.FieldAsString(0)))
            throw SqliteError(
                SQLITE_ERROR,
                QStringLiteral("the catalog holds a table of another program: %1").arg(all.FieldAsString(0)));
    // Counts the rows to be left out as well; copied does the same below, so progress still ends
    // at the total.
    qint64 total = db.GetTable(QStringLiteral("select count(*) from PathSum")).FieldAsInteger(0);
    for (const QString& table : tables)
        total += db.GetTable(QStringLiteral("select count(*) from ") + table).FieldAsInteger(0);
    bool stopped = false;
    try {
        // The integer primary key makes each "not in" test a direct lookup, and "insert or ignore"
        // tolerates an id given twice.
        db.ExecSQL(QStringLiteral("create temp table vd_leave_out (id integer primary key)"));
        for (const qint64 id : leaveOut)
            db.ExecSQL(QStringLiteral("insert or ignore into temp.vd_leave_out values (?)"), {id});
        db.ExecSQL(QStringLiteral("ATTACH ? AS compact"), {target});
        // A scratch file until it is whole, then synced and renamed into place: no journal is needed.
        db.ExecSQL(QStringLiteral("PRAGMA compact.journal_mode = OFF"));
        db.ExecSQL(QStringLiteral("PRAGMA compact.synchronous = OFF"));
        db.ExecSQL(QStringLiteral("Create table compact.PathSum (Path, Ver integer)"));
        for (const QString& table : tables)
            db.ExecSQL(
                QStringLiteral("Create Table compact.") + table +
                QStringLiteral(" (time integer,size integer,attr integer,name, idx integer,width integer,"
                               "height integer,image blob,tableID integer, NameIdx integer, exif)"));
        qint64 copied = 0;
        const auto copy = [&](const QString& table, const QString& columns, const QString& key) {
            // In runs of rows, each under its own key: the folder table's keys are what the rows refer to.
            qint64 last = std::numeric_limits<qint64>::min();
            for (;;) {
                if (tick && !tick(copied, total)) return false;
                // Finds the last key of the next 500 rows, and the insert then takes the keys
                // after last up to it. Keys 1 to 1200 go as 1-500, 501-1000 and 1001-1200, after
                // which a count of 0 ends the loop. Gaps between keys do no harm.
                const SqliteTable run =
                    db.GetTable(QStringLiteral("select max(ROWID), count(*) from (select ROWID "
                                               "from main.") +
                                    table +
                                    QStringLiteral(" where ROWID > ? order by ROWID "
                                                   "limit 500)"),
                                {last});
                if (run.FieldAsInteger(1) == 0) return true;
                const qint64 upTo = run.FieldAsInteger(0);
                db.BeginTransaction();
                // ROWID is copied explicitly, as SQLite would otherwise number the rows afresh and
                // the tableID values would point at the wrong folders. key is ROWID for PathSum
                // and tableID for the size tables, so one list of ids filters both.
                db.ExecSQL(QStringLiteral("insert into compact.") + table + QStringLiteral(" (ROWID,") +
                               columns + QStringLiteral(") select ROWID,") + columns +
                               QStringLiteral(" from main.") + table +
                               QStringLiteral(" where ROWID > ? and ROWID <= ? and ") + key +
                               QStringLiteral(" not in temp.vd_leave_out"),
                           {last, upTo});
                db.Commit();
                copied += run.FieldAsInteger(1);
                last = upTo;
            }
        };
        if (!copy(QStringLiteral("PathSum"), QStringLiteral("Path,Ver"), QStringLiteral("ROWID"))) {
            stopped = true;
        } else {
            for (const QString& table : tables)
                if (!copy(table, kSizeColumns, QStringLiteral("tableID"))) {
                    stopped = true;
                    break;
                }
        }
        if (!stopped) {
            // The indexes the catalog had, made once the rows are in.
            SqliteTable indexes = db.GetTable(QStringLiteral(
                "select name, sql from main.sqlite_master where type = 'index' and sql is not null"));
            for (indexes.MoveFirst(); !indexes.Eof(); indexes.Next()) {
                QString sql = indexes.FieldAsString(1);
                const QString name = indexes.FieldAsString(0);
                const qsizetype at = sql.indexOf(name);
                if (at < 0) continue;
                // In SQLite the schema belongs before the index name, not the table name: "INDEX
                // IDX200x150 on QOR200x150" becomes "INDEX compact.IDX200x150 on QOR200x150", and
                // the table is looked up in that same schema.
                sql.insert(at, QStringLiteral("compact."));
                db.ExecSQL(sql);
            }
            if (tick) tick(total, total);
        }
        db.ExecSQL(QStringLiteral("DETACH compact"));
        db.ExecSQL(QStringLiteral("drop table temp.vd_leave_out"));
    } catch (const SqliteError&) {
        // Has to come before discard: SQLite refuses to detach a database while a transaction is
        // open, and a failed run may have left one.
        db.Rollback();
        discard();
        throw;
    }
    if (stopped) {
        discard();
        return false;
    }
    // On the disk before it takes the catalog's place.
    const int fd = ::open(fsname::encode(target).constData(), O_RDONLY | O_CLOEXEC);
    // With synchronous switched off SQLite has not synced the file itself, so success depends on
    // this one call.
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) {
        discard();
        throw SqliteError(SQLITE_IOERR, QStringLiteral("%1: could not be written to the disk").arg(target));
    }
    return true;
}

} // namespace catalogupkeep
