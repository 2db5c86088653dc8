#include "FolderScan.h"

#include "catalog/CatalogSql.h"
#include "catalog/DosTime.h"
#include "catalog/SqliteDb.h"
#include "core/Config.h"
#include "core/FsName.h"
#include "thumbs/MyBox.h"
#include "thumbs/ThumbGeometry.h"
#include "thumbs/ThumbPrefetch.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folderscan {

QString trimmedPath(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

bool isPictureName(const QString& name, QString* ext) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString upper = asciiUpper(name.mid(dot));
    static const char* const kPictureExts[] = {".JPG", ".GIF", ".BMP", ".PNG", ".TIF", ".JPEG"};
    for (const char* known : kPictureExts) {
        if (upper == QLatin1String(known)) {
            if (ext) *ext = upper.mid(1);
            return true;
        }
    }
    return false;
}

FolderReader::FolderReader(const QString& folder, const FolderOpener& opener) {
    const QByteArray native = fsname::encode(folder);
    const int fd = opener ? opener(native) : ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return;
    }
    identity_ = {quint64(st.st_dev), quint64(st.st_ino)};
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    dir_ = dir;
}

FolderReader::~FolderReader() {
    if (dir_) closedir(static_cast<DIR*>(dir_));
}

std::vector<DirEntry> FolderReader::read(int pictureLimit, bool withFolders) {
    std::vector<DirEntry> out;
    if (!dir_) return out;
    DIR* dir = static_cast<DIR*>(dir_);
    const int dfd = dirfd(dir);
    int pictures = 0;
    while (pictures < pictureLimit) {
        const dirent* ent = readdir(dir);
        if (!ent) break;
        const char* raw = ent->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
        if (ent->d_type == DT_DIR) {
            if (withFolders) out.push_back(DirEntry{fsname::decode(QByteArray(raw)), 0, 0, 0, true});
            continue;
        }
        const QString name = fsname::decode(QByteArray(raw));
        const bool maybeFolder = withFolders && (ent->d_type == DT_LNK || ent->d_type == DT_UNKNOWN);
        if (!maybeFolder && !isPictureName(name)) continue;
        struct stat st;
        if (fstatat(dfd, raw, &st, 0) != 0) continue; // vanished, or a link that leads nowhere
        if (S_ISDIR(st.st_mode)) {
            if (withFolders) {
                struct stat own;
                const bool link = ent->d_type == DT_LNK ||
                                  (fstatat(dfd, raw, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode));
                out.push_back(DirEntry{name, 0, 0, 0, true, link});
            }
            continue;
        }
        if (!isPictureName(name)) continue;
        DirEntry e;
        e.name = name;
        e.size = st.st_size;
        e.time = packDosDateTime(QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec));
        e.attr = dosAttributes(name, st.st_mode & S_IWUSR, false, S_ISREG(st.st_mode));
        out.push_back(std::move(e));
        ++pictures;
    }
    return out;
}

std::vector<DirEntry> listPictures(const QString& folder, int limit) {
    return FolderReader(folder).read(limit, false);
}

MergeStats mergeCatalog(SqliteDb& db, const QString& table, qint64 tableID, const std::vector<TMyImage*>& T) {
    MergeStats stats;
    const int n = int(T.size());
    SqliteTable rows = catalogsql::readFolderRows(db, table, tableID);
    auto insert = [&](int k) {
        if (T[k]->FileSize > kRowMinSize) {
            catalogsql::insertRow(db, table, T[k]->Time, T[k]->FileSize, T[k]->Attr, T[k]->ShortName, tableID,
                                  k);
            ++stats.inserted;
        }
    };
    int k = 0;
    rows.MoveFirst();
    while (!rows.Eof()) {
        const qint64 rowid = rows.FieldAsInteger(0);
        if (k == n) {
            catalogsql::deleteRow(db, table, rowid);
            ++stats.deleted;
            rows.Next();
            continue;
        }
        const QString name = rows.FieldAsString(4);
        if (name == T[k]->ShortName) {
            TMyImage* tile = T[k];
            if (rows.FieldAsInteger(8) != k) {
                catalogsql::renumberRow(db, table, rowid, k);
                ++stats.renumbered;
            }
            if (qint32(rows.FieldAsInteger(1)) == tile->Time && rows.FieldAsInteger(2) == tile->FileSize) {
                tile->IndexFrom = int(rows.FieldAsInteger(3));
                if (tile->IndexFrom == 1) {
                    tile->JpgMemory = rows.FieldAsBlob(5);
                    tile->PicWidth = int(rows.FieldAsInteger(6));
                    tile->PicHeight = int(rows.FieldAsInteger(7));
                    tile->ExifInfo = rows.FieldAsString(9);
                    ++stats.fromCache;
                }
            } else {
                catalogsql::markChanged(db, table, rowid, tile->Time, tile->FileSize);
                ++stats.marked;
            }
            tile->ROWID = rowid;
            ++k;
            rows.Next();
        } else if (nameLess(T[k]->ShortName, name)) {
            while (k < n && nameLess(T[k]->ShortName, name))
                insert(k++);
        } else {
            while (!rows.Eof() && nameLess(rows.FieldAsString(4), T[k]->ShortName)) {
                catalogsql::deleteRow(db, table, rows.FieldAsInteger(0));
                ++stats.deleted;
                rows.Next();
            }
        }
    }
    while (k < n)
        insert(k++);
    return stats;
}

namespace {

// Runs `body` inside a transaction of its own; on a catalog error the transaction is rolled back, so
// nothing half-done is committed later, and the error goes on.
template <typename Body> auto inTransaction(SqliteDb& db, Body body) {
    db.BeginTransaction();
    try {
        auto result = body();
        db.Commit();
        return result;
    } catch (const SqliteError&) {
        try {
            db.ExecSQL(QStringLiteral("ROLLBACK"));
        } catch (const SqliteError&) {
            // SQLite may have rolled back by itself already.
        }
        db.Commit(); // nothing is open any more: only clears the flag
        throw;
    }
}

} // namespace

MergeStats syncFolder(SqliteDb& db, const QString& folder, const std::vector<TMyImage*>& tiles) {
    const int w = Config->TI_W, h = Config->TI_H;
    const QString table = catalogsql::sizeTableName(w, h);
    const qint64 tableID = inTransaction(db, [&] {
        const qint64 id = catalogsql::folderLookup(db, folder);
        catalogsql::createSizeTable(db, w, h);
        return id;
    });
    for (int j = 0; j < int(tiles.size()); ++j) {
        TMyImage* t = tiles[j];
        t->PicIndex = j;
        t->TableID = tableID;
        t->TableName = table;
        t->IndexFrom = 0;
    }
    try {
        return inTransaction(db, [&] { return mergeCatalog(db, table, tableID, tiles); });
    } catch (const SqliteError&) {
        for (TMyImage* t : tiles)
            t->TableID = 0; // no folder has row 0: write-backs change nothing
        throw;
    }
}

TMyImage* newTile() {
    const QSize size =
        thumbgeom::tileSize(Config->TI_W, Config->TI_H, Config->TI_BW, Config->TI_NAME > 0, Config->TI_FONTH);
    return new TMyImage(size.width(), size.height());
}

void assignFile(TMyImage* tile, const QString& folder, const DirEntry& e, const QString& ext) {
    tile->SetVisible(true);
    tile->FileName = folder + e.name;
    tile->FileSize = e.size;
    tile->Attr = e.attr;
    tile->Time = e.time;
    tile->ShortName = e.name;
    tile->FilePath = folder;
    tile->NewImage = true;
    tile->SelectFlag = 0;
    tile->IndexFrom = 0;
    tile->FileExt = ext;
    tile->JpgMemory.clear();
    tile->ROWID = 0;
    tile->black();
    tile->Repaint();
}

QString megabytesText(qint64 bytes) {
    return QString::number(bytes / 1024 / 1024) + QStringLiteral(" MB");
}

MergeStats getfile(const QString& picPath, TMyList& list, ScanState& state, ScanHost& host) {
    const QString folder = trimmedPath(picPath);
    if (folder.isEmpty()) return {};
    list.Path = folder;
    std::optional<SqliteError> failure;
    // Another program reading the catalog for a moment (a query, a backup) holds off our commits until it
    // is done: without a short wait for it, the last view's thumbnails or this folder's rows would be
    // dropped and the user alarmed over nothing.
    const SqliteBusyWait wait(host.db(), kBusyWaitMs);
    try {
        catalogsql::commitAll(host.db(), [&] { host.processMessages(); });
    } catch (const SqliteError& e) {
        // The last view's thumbnails cannot be stored; the new view starts from a clean state all the same.
        host.db().Rollback();
        failure = e;
    }

    state.FileCount = 0;
    state.TotalSize = 0;
    const int oldCount = list.Count;
    list.MaxSelect = 0;
    list.Count = 0;
    list.Index = 0;
    ThumbPrefetch::instance().clear();
    host.clearStatusBar();

    for (const DirEntry& e : listPictures(folder, TMyList::Capacity)) {
        const int i = list.Count;
        if (i >= state.MaxView) {
            list.ImageList[i] = newTile();
            ++state.MaxView;
        }
        QString ext;
        isPictureName(e.name, &ext);
        assignFile(list.ImageList[i], folder, e, ext);
        ++list.Count;
        ++state.FileCount;
        state.TotalSize += e.size;
    }
    for (int i = list.Count; i < oldCount; ++i) {
        list.ImageList[i]->SelectFlag = 0;
        list.ImageList[i]->SetVisible(false);
    }
    if (list.Count == 0) {
        host.setGauge(0, 0);
        host.updateScrollRange();
        if (failure) throw *failure;
        return {};
    }

    list.IndexbyName();
    host.zoomBox();

    SqliteDb& db = host.db();
    std::vector<TMyImage*> tiles(list.ImageList.begin(), list.ImageList.begin() + list.Count);
    for (int j = 0; j < list.Count; ++j) {
        tiles[j]->SetVisible(true);
        tiles[j]->ListIndex = j;
        tiles[j]->TableName.clear(); // no write-back until this folder's rows are in line
    }
    MergeStats stats;
    try {
        if (failure) throw *failure;
        stats = syncFolder(db, folder, tiles);
        db.BeginTransaction();
    } catch (const SqliteError& e) {
        // Half a merge is undone, and no tile may write onto a row whose position the merge had already
        // moved: the folder is shown from its files and nothing of it is stored.
        db.Rollback();
        for (TMyImage* t : tiles) {
            t->TableName.clear();
            t->TableID = 0;
        }
        failure = e;
    }

    host.showCounts(state.FileCount, state.TotalSize);
    list.Index = 0;
    host.setGauge(list.Count, 0);
    host.wakeThumbnails();
    if (failure) throw *failure;
    return stats;
}

} // namespace folderscan
