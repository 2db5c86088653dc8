#pragma once

// The folder scan: lists a folder's pictures into the tile list and brings the folder's catalog rows in
// line with them by one merge of two name-sorted sequences.

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class SqliteDb;
class TMyImage;
class TMyList;

namespace folderscan {

constexpr qint64 kRowMinSize = 20480; // only pictures larger than this get catalog rows
// How long a folder change waits for another program's momentary lock on the catalog before it gives up
// storing: long against a query, short enough not to stall a folder change much while a lock is held.
constexpr int kBusyWaitMs = 500;

// The picture test (by the formats the reading in force takes, see imgsvc::reading); on success `ext` gets
// the upper-cased extension without its dot.
bool isPictureName(const QString& name, QString* ext = nullptr);

struct DirEntry {
    QString name;
    qint64 size = 0;
    qint32 time = 0;
    qint32 attr = 0;
    bool isFolder = false; // a sub-folder (also one reached through a link); then only `name` is set
    bool isLink = false;   // reached through a symbolic link
};

// Opens a folder for reading and returns its descriptor, or -1 with errno set. Tests put a failing one in.
using FolderOpener = std::function<int(const QByteArray& nativePath)>;

// One folder opened for reading. An unreadable or missing folder is simply not open.
class FolderReader {
public:
    explicit FolderReader(const QString& folder, const FolderOpener& opener = {});
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    bool isOpen() const { return dir_ != nullptr; }
    // Device and inode: the folder's identity whatever path or link led to it.
    std::pair<quint64, quint64> identity() const { return identity_; }
    // The entries in the order the file system delivers them, hidden ones included, up to and including the
    // `pictureLimit`-th picture; sub-folders ("." and ".." aside) only when `withFolders`. Links are
    // followed.
    std::vector<DirEntry> read(int pictureLimit, bool withFolders);

private:
    void* dir_ = nullptr; // DIR*
    std::pair<quint64, quint64> identity_{0, 0};
};

// Pictures of a folder in the order the file system delivers them, hidden files included, at most `limit`.
// An unreadable or missing folder gives none.
std::vector<DirEntry> listPictures(const QString& folder, int limit);

struct MergeStats {
    int inserted = 0, renumbered = 0, marked = 0, deleted = 0, fromCache = 0;
    bool changedNothing() const { return inserted + renumbered + marked + deleted == 0; }
};
// Merges the folder's rows (read here, ordered by NameIdx) with the sorted tiles, whose IndexFrom is 0.
MergeStats mergeCatalog(SqliteDb& db, const QString& table, qint64 tableID,
                        const std::vector<TMyImage*>& tiles);

// Brings one folder's catalog rows in line with its name-sorted tiles: finds or makes the folder's row and
// the current size table, gives every tile its folder's TableID, the table name and its position as
// PicIndex, and merges. A catalog error rolls the merge back and leaves the tiles without a row to write
// to (TableID 0), so no thumbnail lands in a row the merge did not renumber; the error is passed on.
MergeStats syncFolder(SqliteDb& db, const QString& folder, const std::vector<TMyImage*>& tiles);

// What the scan needs of the main window.
class ScanHost {
public:
    virtual ~ScanHost() = default;
    virtual SqliteDb& db() = 0;
    virtual void processMessages() = 0;
    virtual void clearStatusBar() = 0;
    virtual void showCounts(int files, qint64 totalBytes) = 0;
    virtual void setGauge(int maximum, int value) = 0;
    virtual void zoomBox() = 0;
    virtual void updateScrollRange() = 0;
    virtual void wakeThumbnails() = 0;
};

// What the tree listing and the catalog search need besides: they run as commands of the main window,
// with the thumbnail worker paused while they free or refill tiles.
class CommandHost : public ScanHost {
public:
    virtual void pauseThumbnails() = 0;
    // Disables the window and shows the hourglass, hiding the grid when asked; false puts everything back.
    virtual void setBusy(bool busy, bool hideGrid) = 0;
    // Shows how far a long listing has come and lets the window paint and see keys; false stops it.
    virtual bool walkProgress(int folders, int pictures) = 0;
    // The same while a search runs.
    virtual bool seekProgress() = 0;
};

// A folder of more pictures than the tile list holds is shown a page at a time.
constexpr int kPageSize = 2000;

// A folder as its last scan found it: every picture, sorted by name, and the page shown of it.
struct FolderListing {
    QString folder; // empty when the view is no folder's (a tree listing, a search)
    std::vector<DirEntry> entries;
    qint64 totalBytes = 0;
    qint64 tableID = 0;
    QString table; // empty when the folder's rows could not be brought in line: nothing is stored
    int page = 0;
    int pageCount() const;
    // The page that holds the picture `name`; -1 when the listing has none of that name.
    int pageOf(const QString& name) const;
};

struct ScanState {
    int FileCount = 0; // pictures of the folder (of every page), or of the listing or search
    qint64 TotalSize = 0;
    int MaxView = 0;
    FolderListing listing;
};

// Fills a tile's file fields from a directory entry and clears it.
void assignFile(TMyImage* tile, const QString& folder, const DirEntry& e, const QString& ext);
// A new tile of the current configured size.
TMyImage* newTile();

// Scans `picPath`: lists and sorts all its pictures, brings the catalog's rows of every one in line, and
// shows page `page` (clamped) in `list`. Returns the merge statistics (empty when nothing was merged).
MergeStats getfile(const QString& picPath, TMyList& list, ScanState& state, ScanHost& host, int page = 0);
// Shows another page of the folder the last scan listed, from that listing and the rows it brought in line.
void showPage(TMyList& list, ScanState& state, ScanHost& host, int page);

// Status text of the total size: whole MiB.
QString megabytesText(qint64 bytes);

// Leading and trailing blanks and control characters removed.
QString trimmedPath(const QString& s);

} // namespace folderscan
