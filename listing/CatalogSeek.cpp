#include "listing/CatalogSeek.h"

#include "catalog/CatalogSql.h"
#include "catalog/DosTime.h"
#include "thumbs/MyBox.h"
#include "thumbs/ThumbPrefetch.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace catalogseek {

namespace {

// SQLite refuses longer LIKE patterns (SQLITE_MAX_LIKE_PATTERN_LENGTH).
constexpr qsizetype kLikePatternLimit = 50000;

// Result columns: 0 ROWID, 1 time, 2 size, 3 idx, 4 name, 5 image, 6 width, 7 height, 8 exif, 9 Path,
// 10 NameIdx, 11 tableID.
QString selectFrom(const QString& table) {
    return QStringLiteral(
               "select r.ROWID,time,size,idx,name,image,width,height,exif,path,NameIdx,tableID from ") +
           table + QStringLiteral(" r left join pathsum p on p.rowid = tableid where idx = 1");
}

// One row more than is shown tells whether there were more. Equal names come in the order they were stored.
const QString kOrder = QStringLiteral(" order by Name, r.ROWID limit %1").arg(kMaxRows + 1);

// The keys of the rows found, from the search index alone.
QString keysFrom(const QString& table, const QString& index, const QString& condition) {
    return QStringLiteral("select r.ROWID from ") + table + QStringLiteral(" r indexed by ") + index +
           QStringLiteral(" where idx = 1") + condition + kOrder;
}

bool indexExists(SqliteDb& db, const QString& index) {
    return db.GetTable(QStringLiteral("select 1 from sqlite_master where type = 'index' and name = ?"),
                       {index})
               .Count() > 0;
}

QString extensionOf(const QString& name) {
    if (QString ext; folderscan::isPictureName(name, &ext)) return ext;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : asciiUpper(name.mid(dot + 1));
}

} // namespace

SeekRun::SeekRun(const QString& catalogFile, const SeekStatement& statement, std::function<void()> atEnd)
    : atEnd_(std::move(atEnd)), thread_([this, catalogFile, statement] { work(catalogFile, statement); }) {}

SeekRun::~SeekRun() {
    stop();
    thread_.join();
}

bool SeekRun::wait(int ms) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; });
}

void SeekRun::stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    if (db_) db_->Interrupt();
}

SeekRows SeekRun::take() {
    if (error_) throw *error_;
    return std::move(found_);
}

void SeekRun::work(const QString& catalogFile, const SeekStatement& statement) {
    try {
        SqliteDb db(catalogFile);
        // Another program's moment with the catalog is waited out, as for a folder change.
        db.SetBusyWait(folderscan::kBusyWaitMs);
        bool started = false;
        {
            const std::lock_guard lock(mutex_);
            if (!stopped_) {
                db_ = &db;
                started = true;
            }
        }
        // An Esc may reach the connection only while it lives: it is taken back under the lock before the
        // connection closes, however the search ends (this goes first, as it was made last).
        struct TakeBack {
            SeekRun& run;
            ~TakeBack() {
                const std::lock_guard lock(run.mutex_);
                run.db_ = nullptr;
            }
        } takeBack{*this};
        if (started)
            found_ = fetchRows(db, statement);
        else
            error_ = SqliteError(SQLITE_INTERRUPT, QStringLiteral("interrupted"));
    } catch (const SqliteError& e) {
        error_ = e;
    }
    if (atEnd_) atEnd_();
    const std::lock_guard lock(mutex_);
    done_ = true;
    ended_.notify_all();
}

QString nameFragment(const QString& nameField) {
    return folderscan::trimmedPath(nameField);
}

SeekStatement byDate(int w, int h, const QDateTime& start, const QDateTime& end) {
    const QString table = catalogsql::sizeTableName(w, h), index = catalogsql::dateIndexName(w, h);
    const qint64 from = packDosDateTime(start);
    const qint64 to = packDosDateTime(end.addDays(1));
    const QString condition = QStringLiteral(" and time >= ? and time <= ?");
    const QString byName = catalogsql::searchIndexName(w, h);
    return {selectFrom(table) + condition + kOrder,
            {from, to},
            table,
            index,
            keysFrom(table, index, condition),
            QStringLiteral("select count(*) from (select 1 from ") + table + QStringLiteral(" indexed by ") +
                index + QStringLiteral(" where idx = 1") + condition +
                QStringLiteral(" limit %1)").arg(kDense),
            keysFrom(table, byName, condition),
            byName};
}

SeekStatement byName(int w, int h, const QString& nameField) {
    const QString table = catalogsql::sizeTableName(w, h), index = catalogsql::searchIndexName(w, h);
    // A run of '%' matches what one '%' matches; folding runs keeps a fragment of wildcards usable.
    QString pattern = QStringLiteral("%") + nameFragment(nameField) + QStringLiteral("%");
    QString folded;
    folded.reserve(pattern.size());
    for (const QChar c : pattern)
        if (c != QLatin1Char('%') || folded.isEmpty() || folded.back() != QLatin1Char('%')) folded += c;
    const QString condition = QStringLiteral(" and name like ?");
    SeekStatement st;
    st.sql = selectFrom(table) + condition + kOrder;
    st.params = {folded};
    st.table = table;
    st.index = index;
    st.keysSql = keysFrom(table, index, condition);
    // Longer still, it asks for more characters than any file name has: nothing can match.
    if (folded.toUtf8().size() > kLikePatternLimit) st.params = {QStringLiteral("/")};
    return st;
}

SeekRows fetchRows(SqliteDb& db, const SeekStatement& statement) {
    SeekRows found;
    // A catalog that never showed a folder at this size has no table to search.
    if (!catalogsql::hasTable(db, statement.table)) return found;
    if (!indexExists(db, statement.index) ||
        (!statement.denseIndex.isEmpty() && !indexExists(db, statement.denseIndex))) {
        found.rows = db.GetTable(statement.sql, statement.params);
    } else {
        const bool dense = !statement.countSql.isEmpty() &&
                           db.GetTable(statement.countSql, statement.params).FieldAsInteger(0) >= kDense;
        // The rows themselves, thumbnails and all, are read only for what is shown, in the order of the table
        // (not through a sorter, which would copy every thumbnail once more), then put in the keys' order.
        SqliteTable keys = db.GetTable(dense ? statement.denseKeysSql : statement.keysSql, statement.params);
        if (keys.Count() == 0) return found;
        QString list;
        std::unordered_map<qint64, int> place;
        int n = 0;
        for (keys.MoveFirst(); !keys.Eof() && n < kMaxRows; keys.Next(), ++n) {
            list += (n ? QStringLiteral(",") : QString()) + QString::number(keys.FieldAsInteger(0));
            place.emplace(keys.FieldAsInteger(0), n);
        }
        found.rows = db.GetTable(selectFrom(statement.table) + QStringLiteral(" and r.ROWID in (") + list +
                                 QStringLiteral(")"));
        std::vector<int> order(size_t(n), -1);
        int i = 0;
        for (found.rows.MoveFirst(); !found.rows.Eof(); found.rows.Next(), ++i)
            if (const auto it = place.find(found.rows.FieldAsInteger(0)); it != place.end())
                order[size_t(it->second)] = i;
        order.erase(std::remove(order.begin(), order.end(), -1), order.end());
        found.rows.Reorder(order);
        found.more = keys.Count() > kMaxRows;
    }
    if (found.rows.Count() > kMaxRows) found.more = true;
    return found;
}

int SQLSeek(SqliteDb& db, const SeekStatement& statement, TMyList& list, folderscan::ScanState& state,
            folderscan::ScanHost& host) {
    SeekRows found = fetchRows(db, statement);
    return showRows(found, statement.table, list, state, host);
}

int showRows(SeekRows& found, const QString& table, TMyList& list, folderscan::ScanState& state,
             folderscan::ScanHost& host) {
    SqliteTable& rows = found.rows;
    if (rows.Count() == 0) return 0;

    state.FileCount = 0;
    state.TotalSize = 0;
    state.listing = folderscan::FolderListing(); // the view is no folder's: no pages
    const int oldCount = list.Count;
    list.MaxSelect = 0;
    list.Count = 0;
    ThumbPrefetch::instance().clear();
    for (rows.MoveFirst(); !rows.Eof() && list.Count < kMaxRows; rows.Next()) {
        const int i = list.Count;
        if (i >= state.MaxView) {
            TMyImage* fresh = folderscan::newTile();
            fresh->SetVisible(false);
            list.ImageList[i] = fresh;
            ++state.MaxView;
        }
        TMyImage* tile = list.ImageList[i];
        const QString folder = rows.FieldAsString(9);
        const QString name = rows.FieldAsString(4);
        tile->FileName = folder + name;
        tile->FilePath = folder;
        tile->ShortName = name;
        tile->FileExt = extensionOf(name);
        tile->FileSize = rows.FieldAsInteger(2);
        tile->Time = qint32(rows.FieldAsInteger(1));
        tile->Attr = 0;
        tile->NewImage = true;
        tile->SelectFlag = 0;
        tile->PicIndex = int(rows.FieldAsInteger(10));
        tile->ListIndex = i;
        tile->IndexFrom = int(rows.FieldAsInteger(3));
        tile->JpgMemory = rows.FieldAsBlob(5);
        tile->PicWidth = int(rows.FieldAsInteger(6));
        tile->PicHeight = int(rows.FieldAsInteger(7));
        tile->ExifInfo = rows.FieldAsString(8);
        tile->ROWID = rows.FieldAsInteger(0);
        // A stored thumbnail that cannot be decoded is made again from the file; it then belongs in
        // this row, not in the row of the folder the tile showed before.
        tile->TableID = rows.FieldAsInteger(11);
        tile->TableName = table;
        tile->black();
        tile->Repaint();
        ++list.Count;
        ++state.FileCount;
        state.TotalSize += tile->FileSize;
    }
    for (int i = 0; i < list.Count; ++i)
        list.ImageList[i]->SetVisible(true);
    for (int i = list.Count; i < oldCount; ++i) {
        list.ImageList[i]->SetVisible(false);
        list.ImageList[i]->SelectFlag = 0;
    }
    list.Index = 0;
    host.zoomBox();
    host.showCounts(state.FileCount, state.TotalSize);
    host.setGauge(list.Count, 0);
    return list.Count;
}

SeekOutcome runSeek(const SeekStatement& statement, TMyList& list, folderscan::ScanState& state,
                    folderscan::CommandHost& host, const QString& catalogFile) {
    SeekOutcome outcome;
    SqliteDb& db = host.db();
    host.setBusy(true, false);
    host.pauseThumbnails();
    try {
        catalogsql::commitAll(db);
        SeekRows found;
        if (catalogFile.isEmpty()) {
            found = fetchRows(db, statement);
        } else {
            SeekRun run(catalogFile, statement);
            bool stopped = false;
            while (!run.wait(15))
                if (!stopped && !host.seekProgress()) {
                    stopped = true;
                    run.stop();
                }
            // Stopped is stopped, even when the search got to its end meanwhile.
            if (stopped) throw SqliteError(SQLITE_INTERRUPT, QStringLiteral("interrupted"));
            found = run.take();
        }
        outcome.more = found.more;
        outcome.shown = showRows(found, statement.table, list, state, host);
    } catch (const SqliteError& e) {
        if ((e.code() & 0xff) == SQLITE_INTERRUPT)
            outcome.stopped = true;
        else
            outcome.error = e.userText();
    }
    try {
        if (!db.IsTransactionOpen()) db.BeginTransaction();
    } catch (const SqliteError& e) {
        if (outcome.error.isEmpty()) outcome.error = e.userText();
    }
    host.wakeThumbnails();
    host.setBusy(false, false);
    return outcome;
}

} // namespace catalogseek
