#include "listing/CatalogSeek.h"

#include "catalog/CatalogSql.h"
#include "catalog/DosTime.h"
#include "thumbs/MyBox.h"
#include "thumbs/ThumbPrefetch.h"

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

const QString kOrder = QStringLiteral(" order by Name limit %1").arg(kMaxRows);

bool tableExists(SqliteDb& db, const QString& table) {
    return db.GetTable(QStringLiteral("select 1 from sqlite_master where type = 'table' and name = ?"),
                       {table})
               .Count() > 0;
}

QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : asciiUpper(name.mid(dot + 1));
}

} // namespace

QString nameFragment(const QString& nameField) {
    return folderscan::trimmedPath(nameField);
}

SeekStatement byDate(int w, int h, const QDateTime& start, const QDateTime& end) {
    const QString table = catalogsql::sizeTableName(w, h);
    const qint64 from = packDosDateTime(start);
    const qint64 to = packDosDateTime(end.addDays(1));
    return {selectFrom(table) + QStringLiteral(" and time >= ? and time <= ?") + kOrder, {from, to}, table};
}

SeekStatement byName(int w, int h, const QString& nameField) {
    const QString table = catalogsql::sizeTableName(w, h);
    // A run of '%' matches what one '%' matches; folding runs keeps a fragment of wildcards usable.
    QString pattern = QStringLiteral("%") + nameFragment(nameField) + QStringLiteral("%");
    QString folded;
    folded.reserve(pattern.size());
    for (const QChar c : pattern)
        if (c != QLatin1Char('%') || folded.isEmpty() || folded.back() != QLatin1Char('%')) folded += c;
    SeekStatement st{selectFrom(table) + QStringLiteral(" and name like ?") + kOrder, {folded}, table};
    // Longer still, it asks for more characters than any file name has: nothing can match.
    if (folded.toUtf8().size() > kLikePatternLimit) st.params = {QStringLiteral("/")};
    return st;
}

int SQLSeek(SqliteDb& db, const SeekStatement& statement, TMyList& list, folderscan::ScanState& state,
            folderscan::ScanHost& host) {
    // A catalog that never showed a folder at this size has no table to search.
    if (!tableExists(db, statement.table)) return 0;
    SqliteTable rows = db.GetTable(statement.sql, statement.params);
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
        tile->TableName = statement.table;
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
                    folderscan::CommandHost& host) {
    SeekOutcome outcome;
    SqliteDb& db = host.db();
    host.setBusy(true, false);
    host.pauseThumbnails();
    try {
        catalogsql::commitAll(db);
        outcome.shown = SQLSeek(db, statement, list, state, host);
    } catch (const SqliteError& e) {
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
