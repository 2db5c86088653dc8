#include "catalog/CatalogSql.h"

#include <sqlite3.h>

#include <utility>

namespace catalogsql {

namespace {

// Table names reach the statement text unquoted; accept nothing but letters, digits and '_'.
const QString& checkedTable(const QString& table) {
    bool ok = !table.isEmpty() && !table.front().isDigit();
    for (const QChar c : table)
        ok = ok && c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
    if (!ok) throw SqliteError(SQLITE_MISUSE, QStringLiteral("not a catalog table name: \"%1\"").arg(table));
    return table;
}

QString num(qint64 value) {
    return QString::number(value);
}

} // namespace

QString sizeTableName(int w, int h) {
    return QStringLiteral("QOR%1x%2").arg(w).arg(h);
}

QString sizeIndexName(int w, int h) {
    return QStringLiteral("IDX%1x%2").arg(w).arg(h);
}

void createPathSum(SqliteDb& db) {
    if (db.IsTransactionOpen()) db.Commit();
    db.BeginTransaction();
    db.ExecSQL(QStringLiteral("Create table IF NOT EXISTS PathSum (Path, Ver integer)"));
    db.ExecSQL(QStringLiteral("Create Index IF NOT EXISTS IdxPath ON PathSum (Path)"));
    db.Commit();
}

qint64 folderLookup(SqliteDb& db, const QString& path) {
    const QString select = QStringLiteral("select ROWID, Ver from PathSum where Path = ?");
    SqliteTable found = db.GetTable(select, {path});
    if (found.Count() == 0) {
        db.ExecSQL(QStringLiteral("insert into PathSum (Path, Ver) values (?, 10)"), {path});
        found = db.GetTable(select, {path});
    }
    if (found.Count() == 0)
        throw SqliteError(SQLITE_NOTFOUND, QStringLiteral("the folder row of %1 was not stored").arg(path));
    return found.FieldAsInteger(0);
}

QString searchIndexName(int w, int h) {
    return QStringLiteral("IDXS%1x%2").arg(w).arg(h);
}

QString dateIndexName(int w, int h) {
    return QStringLiteral("IDXT%1x%2").arg(w).arg(h);
}

bool hasTable(SqliteDb& db, const QString& table) {
    return db.GetTable(QStringLiteral("select 1 from sqlite_master where type = 'table' and name = ?"),
                       {table})
               .Count() > 0;
}

bool hasSearchIndex(SqliteDb& db, int w, int h) {
    return db.GetTable(QStringLiteral("select 1 from sqlite_master where type = 'index' and name in (?, ?)"),
                       {searchIndexName(w, h), dateIndexName(w, h)})
               .Count() == 2;
}

void createSearchIndex(SqliteDb& db, int w, int h) {
    // The stored thumbnails only, with what a search asks of them (idx too, so that nothing else need be
    // read): a search reads some megabytes of these instead of every row of the table with its thumbnail.
    // By name for a search by name, which then reads in the order it shows; by time for one by date.
    const QString table = sizeTableName(w, h);
    db.ExecSQL(QStringLiteral("Create Index IF NOT EXISTS ") + searchIndexName(w, h) +
               QStringLiteral(" on ") + table + QStringLiteral(" (name, time, idx) where idx = 1"));
    db.ExecSQL(QStringLiteral("Create Index IF NOT EXISTS ") + dateIndexName(w, h) + QStringLiteral(" on ") +
               table + QStringLiteral(" (time, name, idx) where idx = 1"));
}

void createSizeTable(SqliteDb& db, int w, int h) {
    const QString table = sizeTableName(w, h);
    // A table of an older catalog gets its search index when the catalog is opened, with the user told,
    // not in the middle of a folder change.
    const bool fresh = !hasTable(db, table);
    db.ExecSQL(QStringLiteral("Create Table IF NOT EXISTS ") + table +
               QStringLiteral(" (time integer,size integer,attr integer,name, idx integer,width integer,"
                              "height integer,image blob,tableID integer, NameIdx integer, exif)"));
    db.ExecSQL(QStringLiteral("Create Index IF NOT EXISTS ") + sizeIndexName(w, h) + QStringLiteral(" on ") +
               table + QStringLiteral(" (tableID, NameIdx)"));
    if (fresh) createSearchIndex(db, w, h);
}

SqliteTable readFolderRows(SqliteDb& db, const QString& table, qint64 tableID) {
    return db.GetTable(
        QStringLiteral("select ROWID, time, size, idx, name, image, width, height, NameIdx, exif from ") +
        checkedTable(table) + QStringLiteral(" where tableID =") + num(tableID) +
        QStringLiteral(" order by NameIdx"));
}

SqliteTable readFolderRowsWithoutThumbnails(SqliteDb& db, const QString& table, qint64 tableID) {
    // The columns before the thumbnail sit on the row's first page; NameIdx and tableID come from the index.
    return db.GetTable(QStringLiteral("select ROWID, time, size, idx, name, NULL, 0, 0, NameIdx, '' from ") +
                       checkedTable(table) + QStringLiteral(" where tableID =") + num(tableID) +
                       QStringLiteral(" order by NameIdx"));
}

SqliteTable readPageRows(SqliteDb& db, const QString& table, qint64 tableID, int from, int to) {
    return db.GetTable(
        QStringLiteral("select ROWID, time, size, idx, name, image, width, height, NameIdx, exif from ") +
        checkedTable(table) + QStringLiteral(" where tableID =") + num(tableID) +
        QStringLiteral(" and NameIdx >= ") + num(from) + QStringLiteral(" and NameIdx < ") + num(to) +
        QStringLiteral(" order by NameIdx"));
}

void renumberRow(SqliteDb& db, const QString& table, qint64 rowid, int pos) {
    db.ExecSQL(QStringLiteral("Update ") + checkedTable(table) + QStringLiteral(" set NameIdx =") + num(pos) +
               QStringLiteral(" where ROWID=") + num(rowid));
}

void markChanged(SqliteDb& db, const QString& table, qint64 rowid, qint32 time, qint64 size) {
    db.ExecSQL(QStringLiteral("Update ") + checkedTable(table) + QStringLiteral(" set idx=0, time=") +
               num(time) + QStringLiteral(", size=") + num(size) + QStringLiteral(" where ROWID=") +
               num(rowid));
}

void insertRow(SqliteDb& db, const QString& table, qint32 time, qint64 size, qint32 attr, const QString& name,
               qint64 tableID, int pos) {
    db.ExecSQL(QStringLiteral("Insert into ") + checkedTable(table) + QStringLiteral(" Values (") +
                   num(time) + QStringLiteral(",") + num(size) + QStringLiteral(",") + num(attr) +
                   QStringLiteral(",?, 0, 0, 0, '',") + num(tableID) + QStringLiteral(",") + num(pos) +
                   QStringLiteral(", '')"),
               {name});
}

void deleteRow(SqliteDb& db, const QString& table, qint64 rowid) {
    db.ExecSQL(QStringLiteral("Delete from ") + checkedTable(table) + QStringLiteral(" where RowID = ") +
               num(rowid));
}

namespace {

std::optional<SqliteError> g_writeBackError;

void updateThumbRow(SqliteDb& db, const QString& table, const QByteArray& jpeg, int width, int height,
                    const QString& exif, qint64 tableID, int picIndex) {
    db.UpdateBlob(QStringLiteral("UPDATE ") + checkedTable(table) +
                      QStringLiteral(" set idx = 1, image = ?, width = ") + num(width) +
                      QStringLiteral(", height = ") + num(height) +
                      QStringLiteral(", exif = ? Where TableID =") + num(tableID) +
                      QStringLiteral(" and NameIdx =") + num(picIndex),
                  jpeg, {exif});
}

} // namespace

std::optional<SqliteError> takeWriteBackError() {
    return std::exchange(g_writeBackError, std::nullopt);
}

void writeBackThumb(SqliteDb& db, const QString& table, const QByteArray& jpeg, int width, int height,
                    const QString& exif, qint64 tableID, int picIndex) {
    // A tile of a view whose rows could not be brought in line has no table: it stores nothing.
    if (table.isEmpty()) return;
    try {
        updateThumbRow(db, table, jpeg, width, height, exif, tableID, picIndex);
    } catch (const SqliteError& e) {
        // The caller only skips the entry; the window asks for the reason to tell the user once.
        g_writeBackError = e;
        throw;
    }
}

bool commitIfDue(SqliteDb& db, qint64 everyMs) {
    if (!db.IsTransactionOpen() || db.TransactionAgeMs() < everyMs) return false;
    db.Commit();
    db.BeginTransaction();
    return true;
}

void commitAll(SqliteDb& db, const std::function<void()>& pump) {
    while (db.IsTransactionOpen()) {
        db.Commit();
        if (pump) pump();
    }
}

} // namespace catalogsql
