#include "listing/TreeListing.h"

#include "catalog/CatalogSql.h"
#include "catalog/SqliteDb.h"
#include "thumbs/MyBox.h"
#include "thumbs/ThumbPrefetch.h"

#include "core/FsName.h"

#include <QElapsedTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <set>
#include <utility>

using namespace folderscan;

namespace treelisting {

namespace {

// One folder's own tiles while it is visited; whatever is not handed on is freed, also when a catalog
// error or a stop leaves the visit early.
struct FolderList {
    TMyList list;
    ~FolderList() {
        for (int i = 0; i < list.Count; ++i)
            delete list.ImageList[i];
    }
};

class Walker {
public:
    Walker(TMyList& all, CommandHost& host, const ListingOptions& options, ListingResult& result)
        : all_(all), host_(host), options_(options), result_(result) {}

    // Lists the tree below `rawPath`.
    void listTree(const QString& rawPath);

private:
    // `real`: the folder's path without links, known from its parent's unless a link led to it.
    void getMyList(const QString& path, const QString& real);
    bool keepGoing();
    QString shownPathOf(const QString& real, const QString& folder) const;

    TMyList& all_;
    CommandHost& host_;
    const ListingOptions& options_;
    ListingResult& result_;
    // A link back into the tree leads to a folder seen before; the listed folder's ancestors count as seen,
    // so a link to one of them (to "/", say) does not walk the whole disk.
    std::set<std::pair<quint64, quint64>> visited_;
    QString root_;     // the listed folder as given, with a trailing '/'
    QString rootReal_; // the same without links
    int pictures_ = 0;
    QElapsedTimer sinceProgress_;
};

bool Walker::keepGoing() {
    if (sinceProgress_.isValid() && sinceProgress_.elapsed() < options_.progressEveryMs) return true;
    sinceProgress_.start();
    if (!host_.walkProgress(result_.folders, pictures_)) result_.stopped = true;
    return !result_.stopped;
}

// The folder's path without links, or empty when it cannot be resolved.
QString realPathOf(const QString& folder) {
    char* real = ::realpath(fsname::encode(folder).constData(), nullptr);
    if (!real) return {};
    QString out = fsname::decode(QByteArray(real));
    std::free(real);
    return out.endsWith(QLatin1Char('/')) ? out : out + QLatin1Char('/');
}

void Walker::listTree(const QString& rawPath) {
    QString path = trimmedPath(rawPath);
    if (path.isEmpty()) return;
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    root_ = path;
    rootReal_ = realPathOf(path);
    for (QString up = rootReal_; up.size() > 1;) {
        up = up.left(up.lastIndexOf(QLatin1Char('/'), up.size() - 2) + 1);
        struct stat st;
        if (::stat(fsname::encode(up).constData(), &st) == 0)
            visited_.insert({quint64(st.st_dev), quint64(st.st_ino)});
    }
    getMyList(path, rootReal_);
}

// Where a folder's pictures are stored and shown: under its real path, so that a folder reached through a
// link never gets a second set of rows. Inside the listed tree that path is written from the listed folder
// as given, which is the path itself wherever no link was taken.
QString Walker::shownPathOf(const QString& real, const QString& folder) const {
    if (real.isEmpty() || rootReal_.isEmpty()) return folder;
    if (real.startsWith(rootReal_)) return root_ + real.mid(rootReal_.size());
    return real;
}

void Walker::getMyList(const QString& path, const QString& real) {
    if (result_.stopped) return;
    if (all_.Count >= TMyList::Capacity) {
        result_.full = true; // this folder and what is below it are left out
        return;
    }

    std::vector<DirEntry> entries;
    {
        FolderReader reader(path, options_.openFolder);
        if (!reader.isOpen()) {
            ++result_.unreadable;
            return;
        }
        if (!visited_.insert(reader.identity()).second) return;
        ++result_.folders;
        if (!keepGoing()) return;
        // Read whole, so no folder stays open while the sub-folders are visited.
        // One more than fits, to tell a folder that fills the view from one that does not fit in it.
        entries = reader.read(TMyList::Capacity + 1, true);
    }
    if (std::count_if(entries.begin(), entries.end(), [](const DirEntry& e) { return !e.isFolder; }) >
        TMyList::Capacity) {
        result_.full = true;
        for (auto it = entries.end(); it != entries.begin();)
            if (!(--it)->isFolder) {
                entries.erase(it);
                break;
            }
    }

    // The sub-folders first, and only then this folder's own tiles: tiles made before would be held through
    // the whole walk below, for every folder on the way down.
    for (const DirEntry& e : entries) {
        if (!e.isFolder) continue;
        const QString child = path + e.name + QLatin1Char('/');
        // Resolving every folder's path anew would cost the depth each time, and a deep tree its square.
        const QString childReal =
            e.isLink || real.isEmpty() ? realPathOf(child) : real + e.name + QLatin1Char('/');
        getMyList(shownPathOf(childReal, child), childReal);
        // The folders still being read are dropped: merging a part of a folder would delete the rows of the
        // pictures not yet reached.
        if (result_.stopped) return;
    }

    FolderList own;
    for (const DirEntry& e : entries) {
        if (e.isFolder) continue;
        QString ext;
        isPictureName(e.name, &ext);
        TMyImage* tile = newTile();
        own.list.ImageList[own.list.Count++] = tile;
        assignFile(tile, path, e, ext);
        tile->SetVisible(false);
        ++pictures_;
    }
    if (own.list.Count == 0) return;

    own.list.IndexbyName();
    const std::vector<TMyImage*> tiles(own.list.ImageList.begin(),
                                       own.list.ImageList.begin() + own.list.Count);
    const MergeStats stats = syncFolder(host_.db(), path, tiles);
    result_.merged.inserted += stats.inserted;
    result_.merged.renumbered += stats.renumbered;
    result_.merged.marked += stats.marked;
    result_.merged.deleted += stats.deleted;
    result_.merged.fromCache += stats.fromCache;

    int kept = 0;
    for (; kept < own.list.Count && all_.Count < TMyList::Capacity; ++kept)
        all_.ImageList[all_.Count++] = own.list.ImageList[kept];
    if (kept < own.list.Count) result_.full = true;
    // The rest is freed with the folder list.
    for (int i = kept; i < own.list.Count; ++i)
        own.list.ImageList[i - kept] = own.list.ImageList[i];
    own.list.Count -= kept;
}

} // namespace

ListingResult getallfile(const QString& path, TMyList& myList, TMyList& allList, ScanState& state,
                         CommandHost& host, const ListingOptions& options) {
    ListingResult result;
    SqliteDb& db = host.db();
    host.pauseThumbnails();
    host.setBusy(true, true);
    try {
        catalogsql::commitAll(db, [&] { host.processMessages(); });
    } catch (const SqliteError& e) {
        // The old view stays: nothing has been freed yet.
        result.error = e.userText();
        host.setBusy(false, true);
        host.wakeThumbnails();
        return result;
    }

    ThumbPrefetch::instance().clear();
    for (int i = 0; i < state.MaxView; ++i) {
        delete myList.ImageList[i];
        myList.ImageList[i] = nullptr;
    }
    myList.Count = 0;
    state.MaxView = 0;
    state.listing = FolderListing(); // the view is no folder's: no pages
    allList.Count = 0;

    try {
        Walker(allList, host, options, result).listTree(path);
    } catch (const SqliteError& e) {
        result.error = e.userText();
    }

    state.FileCount = 0;
    state.TotalSize = 0;
    for (int i = 0; i < allList.Count; ++i) {
        TMyImage* tile = allList.ImageList[i];
        ++state.FileCount;
        state.TotalSize += tile->FileSize;
        myList.ImageList[i] = tile;
        tile->ListIndex = i;
        tile->SetVisible(true);
    }
    myList.Count = allList.Count;
    myList.MaxSelect = 0;
    myList.Path = trimmedPath(path);
    if (!myList.Path.isEmpty() && !myList.Path.endsWith(QLatin1Char('/'))) myList.Path += QLatin1Char('/');
    state.MaxView = allList.Count;

    host.zoomBox();
    host.showCounts(state.FileCount, state.TotalSize);
    host.setGauge(myList.Count, 0);
    host.setBusy(false, true);

    try {
        if (!db.IsTransactionOpen()) db.BeginTransaction();
    } catch (const SqliteError& e) {
        if (result.error.isEmpty()) result.error = e.userText();
    }
    myList.Index = 0;
    host.wakeThumbnails();
    return result;
}

} // namespace treelisting
