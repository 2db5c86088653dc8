#pragma once

// The catalog search: pictures of every folder ever shown, found by file date or by a part of their name,
// shown with the thumbnails stored in the catalog. Only rows of the current size table whose thumbnail is
// stored can be found.

#include "catalog/SqliteDb.h"
#include "listing/FolderScan.h"

#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class TMyList;

namespace catalogseek {

constexpr int kMaxRows = 2000;

// The statement and its values. Values are bound, never written into the text, so a quote in the name
// fragment is searched for like any other character.
struct SeekStatement {
    QString sql; // the whole search in one statement, for a catalog without the search index
    SqlParams params;
    QString table;   // the size table searched
    QString index;   // its search index
    QString keysSql; // the keys of the rows found, in their order, read from the search index; same values
    // A search by date: how many rows its range holds, counted up to kDense; from kDense on, the keys are
    // read from the index by name (denseKeysSql), where the first rows by name come soonest, not sorted from
    // all.
    QString countSql, denseKeysSql, denseIndex;
};
constexpr int kDense = 20000;

// What a search found, in its order (by name), at most kMaxRows; `more` when further rows matched.
struct SeekRows {
    SqliteTable rows;
    bool more = false;
};

// Runs the search: the keys from the search index, then those rows with their thumbnails; the whole
// statement where the index is missing. A catalog without the size table gives nothing.
SeekRows fetchRows(SqliteDb& db, const SeekStatement& statement);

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
// Shows rows a search fetched, as SQLSeek does.
int showRows(SeekRows& found, const QString& table, TMyList& list, folderscan::ScanState& state,
             folderscan::ScanHost& host);

// A search on a connection of its own, on a thread of its own, that the window may stop (Esc).
class SeekRun {
public:
    // `atEnd` runs on the search's thread once it has let go of its connection, just before it says it has
    // ended (tests hold the thread there).
    SeekRun(const QString& catalogFile, const SeekStatement& statement, std::function<void()> atEnd = {});
    ~SeekRun();
    SeekRun(const SeekRun&) = delete;
    SeekRun& operator=(const SeekRun&) = delete;

    // True once the search has ended; waits up to `ms` for that.
    bool wait(int ms);
    // Interrupts the search, at whatever point it is; safe at any moment, from any thread.
    void stop();
    // What was found; the search's failure is thrown.
    SeekRows take();

private:
    void work(const QString& catalogFile, const SeekStatement& statement);

    std::mutex mutex_;
    std::condition_variable ended_;
    SqliteDb* db_ = nullptr; // the connection while a stop may reach it
    bool stopped_ = false;
    bool done_ = false;
    SeekRows found_;
    std::optional<SqliteError> error_;
    std::function<void()> atEnd_;
    std::thread thread_; // last: it runs as soon as it is made
};

struct SeekOutcome {
    int shown = 0;
    bool more = false;    // more rows matched than are shown
    bool stopped = false; // Esc: the view is unchanged
    QString error;        // a catalog error; the view is unchanged then
};

// The search as the tool bar button runs it once the dialog was confirmed: the worker paused and the
// window busy, the open transaction committed, the search, a new transaction left open, all put back.
// With `catalogFile` the query runs on a connection of its own on another thread while the window goes on
// answering (and may stop it); without, on the window's connection.
SeekOutcome runSeek(const SeekStatement& statement, TMyList& list, folderscan::ScanState& state,
                    folderscan::CommandHost& host, const QString& catalogFile = {});

} // namespace catalogseek
