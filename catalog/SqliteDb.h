#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <variant>
#include <vector>

struct sqlite3;

// Any failure of the catalog database: SQLite's result code and a message that includes SQLite's own text
// (and the statement, for the developer).
class SqliteError : public std::runtime_error {
public:
    // `systemError`: the errno behind a failed open, 0 when there was none.
    SqliteError(int code, const QString& message, int systemError = 0);
    int code() const { return m_code; }
    QString message() const { return m_message; }
    // What went wrong in words for the user (Chinese), without the statement; SQLite's own short text follows
    // only where no plainer reason is known.
    QString userText() const;

private:
    int m_code;
    QString m_message;
    int m_systemError;
};

// A statement parameter. QByteArray binds as a blob, QString as text, nullptr as NULL.
using SqlValue = std::variant<std::nullptr_t, qint64, QString, QByteArray>;
using SqlParams = std::vector<SqlValue>;

// A query result fetched whole into memory. It owns its bytes, so it outlives the statement and the
// connection; a caller copies what it keeps. A fresh table is positioned on its first row.
class SqliteTable {
public:
    SqliteTable() = default;

    int Count() const { return static_cast<int>(m_rows.size()); }
    int ColumnCount() const { return m_columns; }
    void MoveFirst() { m_row = 0; }
    void Next();
    bool Eof() const { return m_row >= m_rows.size(); }
    // Puts the rows in the order given: row i becomes what row order[i] was. Rows not named go. Positioned
    // on the first row.
    void Reorder(const std::vector<int>& order);

    // Column reads of the current row by 0-based position. Reading past the last row or column throws.
    qint64 FieldAsInteger(int col) const;  // NULL -> 0; text -> its integer prefix, as SQLite converts it
    QString FieldAsString(int col) const;  // integer -> decimal text, NULL -> ""
    QByteArray FieldAsBlob(int col) const; // NULL or zero-length -> empty
    bool FieldIsNull(int col) const;

private:
    friend class SqliteDb;

    struct Cell {
        int type = 0;       // SQLITE_NULL, SQLITE_INTEGER, ...
        qint64 integer = 0; // SQLite's own integer reading of the value
        QByteArray bytes;   // blob bytes, or the value as UTF-8 text
    };
    const Cell& cell(int col) const;

    std::vector<std::vector<Cell>> m_rows;
    int m_columns = 0;
    std::size_t m_row = 0;
};

class SqliteDb;

// Lets the connection's statements wait up to `ms` for another connection's lock while it lives.
class SqliteBusyWait {
public:
    SqliteBusyWait(SqliteDb& db, int ms);
    ~SqliteBusyWait();
    SqliteBusyWait(const SqliteBusyWait&) = delete;
    SqliteBusyWait& operator=(const SqliteBusyWait&) = delete;

private:
    SqliteDb& db_;
};

// One connection to one database file. Not thread-safe: use it from one thread.
class SqliteDb {
public:
    // Opens or creates the file (UTF-8 path) and reads its schema once, so that a folder, a file that is not
    // a database or an unreadable file fail here with an error that names the path.
    explicit SqliteDb(const QString& path);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Runs every statement of `sql` to completion; `params` are bound in order across them and must match
    // the number of placeholders.
    void ExecSQL(const QString& sql, const SqlParams& params = {});
    // Runs one statement and fetches all its rows.
    SqliteTable GetTable(const QString& sql, const SqlParams& params = {});

    void BeginTransaction(); // throws when a transaction of ours is already open
    void Commit();           // commits and clears the flag; a commit with no transaction active is harmless
    bool IsTransactionOpen() const { return m_inTransaction; }
    // Undoes the open transaction, if any; never throws (it is what error paths call).
    void Rollback() noexcept;
    // Milliseconds since BeginTransaction opened the current transaction; -1 when none is open.
    qint64 TransactionAgeMs() const;

    // `sql` must contain '?': the blob is bound to the first parameter, `trailing` to the following ones.
    void UpdateBlob(const QString& sql, const QByteArray& blob, const SqlParams& trailing = {});

    void Close() noexcept; // rolls back an open transaction of ours, then closes; idempotent
    bool IsOpen() const { return m_db != nullptr; }
    // The file could only be opened for reading (no write permission).
    bool IsReadOnly() const;
    QString Path() const { return m_path; }
    // Another program held a lock on the file when it was opened; it may have let go since.
    bool LockedAtOpen() const { return lockedAtOpen_; }
    // How long a statement waits for another connection's lock to go before it fails as busy (0: not at
    // all, the default).
    void SetBusyWait(int ms);
    // Calls `tick` about every `steps` steps of a running statement; a tick that returns false stops the
    // statement, which then fails as interrupted. An empty function removes it.
    void SetProgress(std::function<bool()> tick, int steps = 100000);
    // Stops the statement running on this connection now; the only call that may come from another thread.
    void Interrupt();

private:
    void run(const QString& sql, const SqlParams& params, SqliteTable* result);
    [[noreturn]] void fail(int code, const QString& sql) const;
    sqlite3* handle() const;

    sqlite3* m_db = nullptr;
    std::mutex m_interruptLock; // an interrupt never meets a connection being closed
    sqlite3* m_interruptible = nullptr;
    std::function<bool()> m_progress;
    QString m_path;
    bool lockedAtOpen_ = false;
    bool m_inTransaction = false;
    QElapsedTimer m_transactionClock;
};
