#pragma once

// The catalog search: pictures of every folder ever shown, found by file date or by a part of their name,
// shown with the thumbnails stored in the catalog. Only rows of the current size table whose thumbnail is
// stored can be found.

#include "listing/FolderScan.h"
#include "catalog/SqliteDb.h"

#include <QDateTime>
#include <QString>

class TMyList;

namespace catalogseek {

constexpr int kMaxRows = 2000;

// The statement and its values. Values are bound, never written into the text, so a quote in the name
// fragment is searched for like any other character.
struct SeekStatement {
    QString sql;
    SqlParams params;
    QString table; // the size table searched
};

// Pictures last written from `start` up to and including the day after `end` at the time of day `end`
// has (both packed as DOS date-times; dates outside 1980..2107 pack to 0).
SeekStatement byDate(int w, int h, const QDateTime& start, const QDateTime& end);
// Pictures whose name is LIKE '%' + fragment + '%': '%' and '_' in the fragment are wildcards, ASCII
// letters match in either case. The fragment is the field's text without leading and trailing blanks and
// control characters.
SeekStatement byName(int w, int h, const QString& nameField);

// The field text the name search uses.
QString nameFragment(const QString& nameField);

// Runs the statement and, when it finds rows, shows them in `list` in the order found: tiles are reused
// and made up to 2000, the surplus hidden, the counts shown. Returns the rows shown; 0 leaves the view,
// the list and the status as they were. A catalog error is passed on before anything has changed.
int SQLSeek(SqliteDb& db, const SeekStatement& statement, TMyList& list, folderscan::ScanState& state,
            folderscan::ScanHost& host);

struct SeekOutcome {
    int shown = 0;
    QString error; // a catalog error; the view is unchanged then
};

// The search as the tool bar button runs it once the dialog was confirmed: the worker paused and the
// window busy, the open transaction committed, the search, a new transaction left open, all put back.
SeekOutcome runSeek(const SeekStatement& statement, TMyList& list, folderscan::ScanState& state,
                    folderscan::CommandHost& host);

} // namespace catalogseek
