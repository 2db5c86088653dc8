#pragma once

// The folder scan: lists a folder's pictures into the tile list and brings the folder's catalog rows in
// line with them by one merge of two name-sorted sequences.

#include <QString>

#include <vector>

class SqliteDb;
class TMyImage;
class TMyList;

namespace folderscan {

constexpr qint64 kRowMinSize = 20480; // only pictures larger than this get catalog rows

// The picture test; on success `ext` gets the upper-cased extension without its dot.
bool isPictureName(const QString& name, QString* ext = nullptr);

struct DirEntry {
    QString name;
    qint64 size = 0;
    qint32 time = 0;
    qint32 attr = 0;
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

struct ScanState {
    int FileCount = 0;
    qint64 TotalSize = 0;
    int MaxView = 0;
};

// Fills a tile's file fields from a directory entry and clears it.
void assignFile(TMyImage* tile, const QString& folder, const DirEntry& e, const QString& ext);
// A new tile of the current configured size.
TMyImage* newTile();

// Scans `picPath` into `list`; returns the merge statistics (empty when nothing was merged).
MergeStats getfile(const QString& picPath, TMyList& list, ScanState& state, ScanHost& host);

// Status text of the total size: whole MiB.
QString megabytesText(qint64 bytes);

} // namespace folderscan
