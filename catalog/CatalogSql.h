#pragma once

#include "catalog/SqliteDb.h"

#include <QString>

#include <functional>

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

// The size table and its (tableID, NameIdx) index, when missing.
void createSizeTable(SqliteDb& db, int w, int h);

// A folder's rows ordered by NameIdx; columns:
// 0 ROWID, 1 time, 2 size, 3 idx, 4 name, 5 image, 6 width, 7 height, 8 NameIdx, 9 exif.
SqliteTable readFolderRows(SqliteDb& db, const QString& table, qint64 tableID);
void renumberRow(SqliteDb& db, const QString& table, qint64 rowid, int pos);
void markChanged(SqliteDb& db, const QString& table, qint64 rowid, qint32 time, qint64 size);
void insertRow(SqliteDb& db, const QString& table, qint32 time, qint64 size, qint32 attr, const QString& name,
               qint64 tableID, int pos);
void deleteRow(SqliteDb& db, const QString& table, qint64 rowid);
// Stores a thumbnail into the row (tableID, picIndex); changes nothing when the picture has no row.
void writeBackThumb(SqliteDb& db, const QString& table, const QByteArray& jpeg, int width, int height,
                    const QString& exif, qint64 tableID, int picIndex);

// Commits while a transaction is open, letting `pump` process pending events after each attempt.
void commitAll(SqliteDb& db, const std::function<void()>& pump = {});

} // namespace catalogsql
