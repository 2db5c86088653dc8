#pragma once

#include "catalog/SqliteDb.h"

#include <QString>

#include <functional>
#include <optional>

// The catalog's statements. Text values are always bound as parameters; table names are built from
// integers only (and checked to be plain identifiers), so no file or folder name can change a statement.
namespace catalogsql {

QString sizeTableName(int w, int h); // "QOR200x150"
QString sizeIndexName(int w, int h); // "IDX200x150"

// The folder table and its index, in a transaction of their own (an open one is committed first).
void createPathSum(SqliteDb& db);

// The folder's PathSum ROWID (its tableID); the row is created on first sight. Paths compare
// case-sensitively.
qint64 folderLookup(SqliteDb& db, const QString& path);

// The size table, its (tableID, NameIdx) index and its search index, when missing.
void createSizeTable(SqliteDb& db, int w, int h);

// The search indexes of a size table: (name, time, idx) and (time, name, idx) of the rows with a stored
// thumbnail. Not in the tables' original layout, so a catalog of an older version lacks them until they are
// made on opening; statements that do not know them work as before.
QString searchIndexName(int w, int h); // "IDXS200x150", by name
QString dateIndexName(int w, int h);   // "IDXT200x150", by time
bool hasSearchIndex(SqliteDb& db, int w, int h);
void createSearchIndex(SqliteDb& db, int w, int h);
bool hasTable(SqliteDb& db, const QString& table);

// A folder's rows ordered by NameIdx; columns:
// 0 ROWID, 1 time, 2 size, 3 idx, 4 name, 5 image, 6 width, 7 height, 8 NameIdx, 9 exif.
SqliteTable readFolderRows(SqliteDb& db, const QString& table, qint64 tableID);
// The same rows and columns without the thumbnails, their dimensions and exif (NULL, 0, 0, ''): for folders
// whose thumbnails are not all shown at once.
SqliteTable readFolderRowsWithoutThumbnails(SqliteDb& db, const QString& table, qint64 tableID);
// The rows of a folder with NameIdx in [from, to), columns as readFolderRows.
SqliteTable readPageRows(SqliteDb& db, const QString& table, qint64 tableID, int from, int to);
void renumberRow(SqliteDb& db, const QString& table, qint64 rowid, int pos);
void markChanged(SqliteDb& db, const QString& table, qint64 rowid, qint32 time, qint64 size);
void insertRow(SqliteDb& db, const QString& table, qint32 time, qint64 size, qint32 attr, const QString& name,
               qint64 tableID, int pos);
void deleteRow(SqliteDb& db, const QString& table, qint64 rowid);
// Stores a thumbnail into the row (tableID, picIndex); changes nothing when the picture has no row or the
// table name is empty (a view whose rows could not be brought in line). A failure is thrown and also kept
// for takeWriteBackError.
void writeBackThumb(SqliteDb& db, const QString& table, const QByteArray& jpeg, int width, int height,
                    const QString& exif, qint64 tableID, int picIndex);

// The last failed write-back since the last call, if any.
std::optional<SqliteError> takeWriteBackError();

// The transaction that collects thumbnail write-backs is committed at least this often while tiles are
// filled, and the next begun at once, so a crash loses only the last few seconds of work.
constexpr qint64 kCollectCommitMs = 2000;
// Commits the open transaction and begins the next when it is kCollectCommitMs old; returns whether it did.
// Throws when the commit fails (the transaction then stays open, to be tried again).
bool commitIfDue(SqliteDb& db, qint64 everyMs = kCollectCommitMs);

// Commits while a transaction is open, letting `pump` process pending events after each attempt.
void commitAll(SqliteDb& db, const std::function<void()>& pump = {});

} // namespace catalogsql
