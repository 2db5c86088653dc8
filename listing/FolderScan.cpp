#include "FolderScan.h"

#include "catalog/CatalogSql.h"
#include "catalog/DosTime.h"
#include "catalog/SqliteDb.h"
#include "core/Config.h"
#include "core/FsName.h"
#include "imaging/ImageServices.h"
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
    static const char* const kPictureExts[] = {".JPG", ".GIF", ".BMP", ".PNG", ".TIF", ".JPEG", ".TIFF"};
    // What phones write, when the settings ask for it.
    static const char* const kMoreExts[] = {".HEIC", ".HEIF", ".WEBP"};
    bool known = std::any_of(std::begin(kPictureExts), std::end(kPictureExts),
                             [&](const char* e) { return upper == QLatin1String(e); });
    if (!known && imgsvc::reading().moreFormats)
        known = std::any_of(std::begin(kMoreExts), std::end(kMoreExts),
                            [&](const char* e) { return upper == QLatin1String(e); });
    // TIFF is TIF under its other common name: one format, one name in the captions.
    if (known && ext) *ext = upper == QLatin1String(".TIFF") ? QStringLiteral("TIF") : upper.mid(1);
    return known;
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

namespace {

// One picture of a folder as the merge sees it; a tile, when it has one, gets its stored thumbnail.
struct MergeItem {
    QString name;
    qint32 time = 0;
    qint64 size = 0;
    qint32 attr = 0;
    TMyImage* tile = nullptr;
};

// The merge of the folder's rows (ordered by NameIdx) with its pictures (ordered by name). `rows` hold the
// thumbnails when `withThumbnails`; otherwise the tiles get theirs from readPageRows afterwards.
MergeStats mergeItems(SqliteDb& db, const QString& table, qint64 tableID, SqliteTable& rows,
                      const std::vector<MergeItem>& T, bool withThumbnails) {
    MergeStats stats;
    const int n = int(T.size());
    auto insert = [&](int k) {
        if (T[k].size > kRowMinSize) {
            catalogsql::insertRow(db, table, T[k].time, T[k].size, T[k].attr, T[k].name, tableID, k);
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
        if (name == T[k].name) {
            const MergeItem& item = T[k];
            if (rows.FieldAsInteger(8) != k) {
                catalogsql::renumberRow(db, table, rowid, k);
                ++stats.renumbered;
            }
            if (qint32(rows.FieldAsInteger(1)) == item.time && rows.FieldAsInteger(2) == item.size) {
                const int indexFrom = int(rows.FieldAsInteger(3));
                if (indexFrom == 1) ++stats.fromCache;
                if (item.tile && withThumbnails) {
                    item.tile->IndexFrom = indexFrom;
                    if (indexFrom == 1) {
                        item.tile->JpgMemory = rows.FieldAsBlob(5);
                        item.tile->PicWidth = int(rows.FieldAsInteger(6));
                        item.tile->PicHeight = int(rows.FieldAsInteger(7));
                        item.tile->ExifInfo = rows.FieldAsString(9);
                    }
                }
            } else {
                catalogsql::markChanged(db, table, rowid, item.time, item.size);
                ++stats.marked;
            }
            if (item.tile) item.tile->ROWID = rowid;
            ++k;
            rows.Next();
        } else if (nameLess(T[k].name, name)) {
            while (k < n && nameLess(T[k].name, name))
                insert(k++);
        } else {
            while (!rows.Eof() && nameLess(rows.FieldAsString(4), T[k].name)) {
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

// The page's tiles (positions `from` on) get the thumbnails their rows hold.
void fillPage(SqliteDb& db, const QString& table, qint64 tableID, const std::vector<TMyImage*>& tiles,
              int from) {
    SqliteTable rows = catalogsql::readPageRows(db, table, tableID, from, from + int(tiles.size()));
    for (rows.MoveFirst(); !rows.Eof(); rows.Next()) {
        const qint64 at = rows.FieldAsInteger(8) - from;
        if (at < 0 || at >= qint64(tiles.size())) continue;
        TMyImage* tile = tiles[size_t(at)];
        // The rows were brought in line with this listing; a row that does not match is left alone.
        if (rows.FieldAsString(4) != tile->ShortName || qint32(rows.FieldAsInteger(1)) != tile->Time ||
            rows.FieldAsInteger(2) != tile->FileSize)
            continue;
        tile->ROWID = rows.FieldAsInteger(0);
        tile->IndexFrom = int(rows.FieldAsInteger(3));
        if (tile->IndexFrom != 1) continue;
        tile->JpgMemory = rows.FieldAsBlob(5);
        tile->PicWidth = int(rows.FieldAsInteger(6));
        tile->PicHeight = int(rows.FieldAsInteger(7));
        tile->ExifInfo = rows.FieldAsString(9);
    }
}

} // namespace

MergeStats mergeCatalog(SqliteDb& db, const QString& table, qint64 tableID, const std::vector<TMyImage*>& T) {
    std::vector<MergeItem> items;
    items.reserve(T.size());
    for (TMyImage* t : T)
        items.push_back({t->ShortName, t->Time, t->FileSize, t->Attr, t});
    SqliteTable rows = catalogsql::readFolderRows(db, table, tableID);
    return mergeItems(db, table, tableID, rows, items, true);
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

namespace {

// Brings every row of the folder in line with the whole listing; the page's tiles (positions `from` on) get
// their folder's row keys and stored thumbnails.
MergeStats syncListing(SqliteDb& db, FolderListing& listing, const std::vector<TMyImage*>& tiles, int from) {
    const int w = Config->TI_W, h = Config->TI_H;
    const QString table = catalogsql::sizeTableName(w, h);
    listing.table.clear();
    listing.tableID = inTransaction(db, [&] {
        const qint64 id = catalogsql::folderLookup(db, listing.folder);
        catalogsql::createSizeTable(db, w, h);
        return id;
    });
    for (size_t j = 0; j < tiles.size(); ++j) {
        TMyImage* t = tiles[j];
        t->PicIndex = from + int(j);
        t->TableID = listing.tableID;
        t->TableName = table;
        t->IndexFrom = 0;
    }
    std::vector<MergeItem> items;
    items.reserve(listing.entries.size());
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        const DirEntry& e = listing.entries[i];
        const qint64 at = qint64(i) - from;
        items.push_back(
            {e.name, e.time, e.size, e.attr, at >= 0 && at < qint64(tiles.size()) ? tiles[at] : nullptr});
    }
    // A folder of one page reads its thumbnails with its rows, in one pass; a larger one reads them for the
    // page shown only, not for thousands of pictures nobody looks at.
    const bool onePage = listing.entries.size() <= size_t(kPageSize);
    try {
        const MergeStats stats = inTransaction(db, [&] {
            SqliteTable rows = onePage
                                   ? catalogsql::readFolderRows(db, table, listing.tableID)
                                   : catalogsql::readFolderRowsWithoutThumbnails(db, table, listing.tableID);
            return mergeItems(db, table, listing.tableID, rows, items, onePage);
        });
        listing.table = table;
        if (!onePage) fillPage(db, table, listing.tableID, tiles, from);
        return stats;
    } catch (const SqliteError&) {
        for (TMyImage* t : tiles)
            t->TableID = 0; // no folder has row 0: write-backs change nothing
        throw;
    }
}

} // namespace

int FolderListing::pageCount() const {
    return int((entries.size() + kPageSize - 1) / kPageSize);
}

int FolderListing::pageOf(const QString& name) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), name,
                                     [](const DirEntry& e, const QString& n) { return nameLess(e.name, n); });
    if (it == entries.end() || it->name != name) return -1;
    return int(it - entries.begin()) / kPageSize;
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

namespace {

// Puts the listing's page into the tile list: tile objects are reused, the rest of the old view hidden.
std::vector<TMyImage*> placePage(TMyList& list, ScanState& state, int oldCount) {
    const FolderListing& listing = state.listing;
    const int from = listing.page * kPageSize;
    const int count = std::min<int>(kPageSize, int(listing.entries.size()) - from);
    for (int i = 0; i < count; ++i) {
        if (i >= state.MaxView) {
            list.ImageList[i] = newTile();
            ++state.MaxView;
        }
        const DirEntry& e = listing.entries[size_t(from + i)];
        QString ext;
        isPictureName(e.name, &ext);
        assignFile(list.ImageList[i], listing.folder, e, ext);
        list.ImageList[i]->ListIndex = i;
        list.ImageList[i]->TableName.clear(); // no write-back until the folder's rows are in line
    }
    list.Count = std::max(count, 0);
    for (int i = list.Count; i < oldCount; ++i) {
        list.ImageList[i]->SelectFlag = 0;
        list.ImageList[i]->SetVisible(false);
    }
    return {list.ImageList.begin(), list.ImageList.begin() + list.Count};
}

// The start of a view: what the last one made is committed, and the list emptied.
std::optional<SqliteError> beginView(TMyList& list, ScanHost& host) {
    std::optional<SqliteError> failure;
    try {
        catalogsql::commitAll(host.db(), [&] { host.processMessages(); });
    } catch (const SqliteError& e) {
        // The last view's thumbnails cannot be stored; the new view starts from a clean state all the same.
        host.db().Rollback();
        failure = e;
    }
    list.MaxSelect = 0;
    list.Count = 0;
    list.Index = 0;
    ThumbPrefetch::instance().clear();
    host.clearStatusBar();
    return failure;
}

// The end of a view: the counts shown, a transaction left open for the write-backs, the thumbnails woken.
void endView(TMyList& list, ScanState& state, ScanHost& host, std::optional<SqliteError>& failure,
             const std::vector<TMyImage*>& tiles) {
    try {
        if (failure) throw *failure;
        host.db().BeginTransaction();
    } catch (const SqliteError& e) {
        // Half a merge is undone, and no tile may write onto a row whose position the merge had already
        // moved: the folder is shown from its files and nothing of it is stored.
        host.db().Rollback();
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
}

} // namespace

MergeStats getfile(const QString& picPath, TMyList& list, ScanState& state, ScanHost& host, int page) {
    const QString folder = trimmedPath(picPath);
    if (folder.isEmpty()) return {};
    list.Path = folder;
    // Another program reading the catalog for a moment (a query, a backup) holds off our commits until it
    // is done: without a short wait for it, the last view's thumbnails or this folder's rows would be
    // dropped and the user alarmed over nothing.
    const SqliteBusyWait wait(host.db(), kBusyWaitMs);
    const int oldCount = list.Count;
    std::optional<SqliteError> failure = beginView(list, host);

    // The whole folder, sorted by name: a page is a stretch of that order, whichever files the directory
    // happens to give first.
    FolderListing& listing = state.listing;
    listing = FolderListing();
    listing.folder = folder;
    listing.entries = FolderReader(folder).read(std::numeric_limits<int>::max(), false);
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return nameLess(a.name, b.name); });
    for (const DirEntry& e : listing.entries)
        listing.totalBytes += e.size;
    listing.page = std::clamp(page, 0, std::max(0, listing.pageCount() - 1));
    state.FileCount = int(listing.entries.size());
    state.TotalSize = listing.totalBytes;

    const std::vector<TMyImage*> tiles = placePage(list, state, oldCount);
    if (list.Count == 0) {
        host.setGauge(0, 0);
        host.updateScrollRange();
        if (failure) throw *failure;
        return {};
    }
    host.zoomBox();

    MergeStats stats;
    try {
        if (failure) throw *failure;
        stats = syncListing(host.db(), listing, tiles, listing.page * kPageSize);
    } catch (const SqliteError& e) {
        failure = e;
    }
    endView(list, state, host, failure, tiles);
    if (failure) throw *failure;
    return stats;
}

void showPage(TMyList& list, ScanState& state, ScanHost& host, int page) {
    FolderListing& listing = state.listing;
    if (listing.entries.empty() || page < 0 || page >= listing.pageCount()) return;
    const SqliteBusyWait wait(host.db(), kBusyWaitMs);
    const int oldCount = list.Count;
    std::optional<SqliteError> failure = beginView(list, host);
    listing.page = page;
    const std::vector<TMyImage*> tiles = placePage(list, state, oldCount);
    host.zoomBox();
    const int from = page * kPageSize;
    for (size_t j = 0; j < tiles.size(); ++j) {
        tiles[j]->PicIndex = from + int(j);
        tiles[j]->TableID = listing.tableID;
        tiles[j]->IndexFrom = 0;
    }
    try {
        if (failure) throw *failure;
        // The rows were brought in line by the folder's scan; when they could not be, nothing is stored.
        if (!listing.table.isEmpty()) {
            fillPage(host.db(), listing.table, listing.tableID, tiles, from);
            for (TMyImage* t : tiles)
                t->TableName = listing.table;
        }
    } catch (const SqliteError& e) {
        failure = e;
    }
    endView(list, state, host, failure, tiles);
    if (failure) throw *failure;
}

} // namespace folderscan
