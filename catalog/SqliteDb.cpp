/*
 * Runs SQL on one SQLite connection and turns its failures into SqliteError. ExecSQL, GetTable and
 * UpdateBlob all go through run, which compiles, binds and steps one statement after another and
 * copies rows into a SqliteTable, so a result needs no open statement. Text values pass through
 * fsname on the way in and out. BeginTransaction sets m_inTransaction, and Commit and Rollback
 * bring it back in line with SQLite's own state. m_interruptible mirrors m_db under a lock, for
 * Interrupt alone.
 */
#include "catalog/SqliteDb.h"

#include "core/FsName.h"
#include "core/SystemText.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Finalizes the statement on every way out of run, the throws included.
struct StmtDeleter {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

QString describe(int code, const QString& message) {
    return QStringLiteral("%1 (SQLite error %2)").arg(message).arg(code);
}

QString sqlForMessage(const QString& sql) {
    const QString flat = sql.simplified();
    return flat.size() > 200 ? flat.left(200) + QStringLiteral("...") : flat;
}

// An empty QString or QByteArray may hand out a null pointer, which SQLite would bind as NULL rather than
// as empty text or an empty blob.
int bindValue(sqlite3_stmt* stmt, int index, const SqlValue& value) {
    if (std::holds_alternative<std::nullptr_t>(value)) return sqlite3_bind_null(stmt, index);
    if (const auto* i = std::get_if<qint64>(&value)) return sqlite3_bind_int64(stmt, index, *i);
    if (const auto* s = std::get_if<QString>(&value)) {
        // File names that are not valid UTF-8 keep their bytes (see FsName.h).
        const QByteArray utf8 = fsname::encode(*s);
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; `utf8` is gone when this function
        // returns, before the statement is stepped.
        return sqlite3_bind_text64(stmt, index, utf8.isEmpty() ? "" : utf8.constData(), utf8.size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    const QByteArray& blob = std::get<QByteArray>(value);
    if (blob.isEmpty()) return sqlite3_bind_zeroblob(stmt, index, 0);
    return sqlite3_bind_blob64(stmt, index, blob.constData(), blob.size(), SQLITE_TRANSIENT);
}

} // namespace

SqliteError::SqliteError(int code, const QString& message, int systemError)
    : std::runtime_error(describe(code, message).toStdString()), m_code(code), m_message(message),
      m_systemError(systemError) {}

QString SqliteError::userText() const {
    // The errno comes first because it names the cause more closely than SQLite's code; 0 matches
    // no case and falls through to the code below.
    switch (m_systemError) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入或读取图库文件的权限");
    case EROFS:
        return QStringLiteral("图库所在的文件系统是只读的");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘已满");
    case EISDIR:
        return QStringLiteral("图库文件的位置上是一个文件夹");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("图库所在的文件夹不存在");
    case ELOOP:
        return QStringLiteral("图库文件是指向自身的链接");
    default:
        break;
    }
    // The low byte is the primary code, so an extended one lands in its family: 517 (busy, stale
    // snapshot) & 0xff is 5, SQLITE_BUSY.
    switch (m_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("图库正被其他程序占用");
    case SQLITE_READONLY:
        return QStringLiteral("图库文件是只读的");
    case SQLITE_FULL:
        return QStringLiteral("磁盘已满");
    case SQLITE_CANTOPEN:
        return QStringLiteral("无法打开或建立图库文件");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("图库文件已损坏");
    case SQLITE_IOERR:
        return QStringLiteral("读写图库文件时出错");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("没有访问图库的权限");
    case SQLITE_NOMEM:
        return QStringLiteral("内存不足");
    case SQLITE_INTERRUPT:
        return QStringLiteral("已停止");
    default:
        break;
    }
    // A statement's own failure (a table of another layout, say): SQLite's words help whoever looks into it.
    QString detail = m_message;
    // Drops the statement that fail() appended: `no such column: x in "select x from t"` is shown
    // as `no such column: x`.
    if (const qsizetype in = detail.indexOf(QStringLiteral(" in \"")); in >= 0) detail.truncate(in);
    return QStringLiteral("图库出错（%1）").arg(detail);
}

// ---- SqliteTable ----

void SqliteTable::Reorder(const std::vector<int>& order) {
    std::vector<std::vector<Cell>> rows;
    rows.reserve(order.size());
    // Order {2, 0} on three rows leaves the third, then the first. Rows are moved out, so `order`
    // must name a row at most once; a second mention would find it without cells. Indexes out of
    // range are skipped.
    for (const int i : order)
        if (i >= 0 && size_t(i) < m_rows.size()) rows.push_back(std::move(m_rows[size_t(i)]));
    m_rows = std::move(rows);
    m_row = 0;
}

void SqliteTable::Next() {
    // Stops one past the last row, so further calls change nothing and Eof stays true.
    if (m_row < m_rows.size()) ++m_row;
}

const SqliteTable::Cell& SqliteTable::cell(int col) const {
    if (Eof()) throw SqliteError(SQLITE_RANGE, QStringLiteral("no current row in the query result"));
    if (col < 0 || col >= m_columns)
        throw SqliteError(
            SQLITE_RANGE,
            QStringLiteral("column %1 out of range (the result has %2)").arg(col).arg(m_columns));
    return m_rows[m_row][static_cast<std::size_t>(col)];
}

qint64 SqliteTable::FieldAsInteger(int col) const {
    return cell(col).integer;
}

QString SqliteTable::FieldAsString(int col) const {
    const Cell& c = cell(col);
    // Undoes the encoding bindValue applied, so a file name that is not valid UTF-8 comes back as
    // it was bound. NULL and empty text both give an empty string; FieldIsNull tells them apart.
    return c.type == SQLITE_NULL ? QString() : fsname::decode(c.bytes);
}

QByteArray SqliteTable::FieldAsBlob(int col) const {
    return cell(col).bytes;
}

bool SqliteTable::FieldIsNull(int col) const {
    return cell(col).type == SQLITE_NULL;
}

// ---- SqliteDb ----

SqliteDb::SqliteDb(const QString& path) : m_path(path) {
    const QByteArray utf8 = path.toUtf8();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(utf8.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char* error = nullptr;
    // SQLite opens lazily: a folder or a file of another kind only shows once something is read.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, &error);
    // Locked by another program: the file is sound and the connection usable once the lock is gone; every
    // statement until then fails as locked, as it would had the lock come after the opening.
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
        sqlite3_free(error);
        lockedAtOpen_ = true;
        m_db = db;
        m_interruptible = db; // nobody else knows this connection yet
        return;
    }
    if (rc != SQLITE_OK) {
        // A failed open still hands out a connection unless memory ran out, so the text comes from
        // the best source there is: the schema read, the connection, or the bare code.
        QString reason = QString::fromUtf8(error ? error : db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_free(error);
        const int systemError = db ? sqlite3_system_errno(db) : 0;
        if (systemError != 0) reason += QStringLiteral(" (%1)").arg(systemText(systemError));
        // The destructor does not run for a constructor that throws, so the connection is closed
        // here, after its message and errno were read. Closing null does nothing.
        sqlite3_close(db);
        throw SqliteError(rc, QStringLiteral("%1: %2").arg(path, reason), systemError);
    }
    m_db = db;
    m_interruptible = db;
}

SqliteDb::~SqliteDb() {
    Close();
}

void SqliteDb::SetBusyWait(int ms) {
    if (m_db) sqlite3_busy_timeout(m_db, ms);
}

void SqliteDb::SetProgress(std::function<bool()> tick, int steps) {
    if (!m_db) return;
    m_progress = std::move(tick);
    if (!m_progress) {
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        return;
    }
    // SQLite stops the statement when the handler returns non-zero, the reverse of what `tick`
    // returns. The handler keeps `this`, which stays valid because the class cannot be copied or
    // moved.
    sqlite3_progress_handler(
        m_db, steps, [](void* self) { return static_cast<SqliteDb*>(self)->m_progress() ? 0 : 1; }, this);
}

void SqliteDb::Interrupt() {
    // Close clears m_interruptible under this same lock before it closes, so a call from another
    // thread either reaches a live connection or finds null.
    const std::lock_guard lock(m_interruptLock);
    if (m_interruptible) sqlite3_interrupt(m_interruptible);
}

SqliteBusyWait::SqliteBusyWait(SqliteDb& db, int ms) : db_(db) {
    db_.SetBusyWait(ms);
}

SqliteBusyWait::~SqliteBusyWait() {
    // Sets the wait to 0 rather than to what it was before, so an inner SqliteBusyWait also ends
    // the wait of one around it.
    db_.SetBusyWait(0);
}

sqlite3* SqliteDb::handle() const {
    if (!m_db) throw SqliteError(SQLITE_MISUSE, QStringLiteral("the database %1 is closed").arg(m_path));
    return m_db;
}

// Reads the connection's last error, so call it right after the failing call, before anything else
// runs on the connection.
void SqliteDb::fail(int code, const QString& sql) const {
    // The system's reason is only SQLite's last one for failures of the file itself.
    const int primary = code & 0xff;
    const int systemError =
        primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR ? sqlite3_system_errno(m_db) : 0;
    throw SqliteError(
        code, QStringLiteral("%1 in \"%2\"").arg(QString::fromUtf8(sqlite3_errmsg(m_db)), sqlForMessage(sql)),
        systemError);
}

void SqliteDb::ExecSQL(const QString& sql, const SqlParams& params) {
    run(sql, params, nullptr);
}

SqliteTable SqliteDb::GetTable(const QString& sql, const SqlParams& params) {
    SqliteTable table;
    run(sql, params, &table);
    return table;
}

void SqliteDb::run(const QString& sql, const SqlParams& params, SqliteTable* result) {
    sqlite3* db = handle();
    const QByteArray utf8 = sql.toUtf8();
    const char* next = utf8.constData();
    const char* const end = next + utf8.size();
    std::size_t bound = 0;

    while (next < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &raw, &tail);
        Stmt stmt(raw);
        if (rc != SQLITE_OK) fail(rc, sql);
        // `tail` points just past the statement compiled, within the same `utf8` buffer, which
        // therefore has to live as long as the loop.
        next = tail;
        if (!stmt) continue; // only blanks or comments

        // Is another statement left? Placeholder counts are checked before the last statement runs, so a
        // wrong parameter list never half-runs a single statement.
        bool more = false;
        if (next < end) {
            sqlite3_stmt* probe = nullptr;
            const char* probeTail = nullptr;
            const int probeRc =
                sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &probe, &probeTail);
            // A following statement that does not compile still counts as one: in "create table
            // t(a); insert into t values(1)" the insert fails here only because t does not exist
            // until the create has run.
            more = probeRc != SQLITE_OK || probe != nullptr;
            sqlite3_finalize(probe);
        }
        if (more && result)
            throw SqliteError(
                SQLITE_MISUSE,
                QStringLiteral("a query must be one statement: \"%1\"").arg(sqlForMessage(sql)));

        const int count = sqlite3_bind_parameter_count(stmt.get());
        const std::size_t needed = bound + static_cast<std::size_t>(count);
        // With two placeholders in two statements and three parameters, the first statement passes
        // (1 is not more than 3) and runs; the second, being last, needs exactly 3, has 2 and
        // throws before it runs. A caller that wants all or nothing needs a transaction.
        if (needed > params.size() || (!more && needed != params.size()))
            throw SqliteError(SQLITE_RANGE,
                              QStringLiteral("the statement has %1 parameters, %2 given: \"%3\"")
                                  .arg(needed)
                                  .arg(params.size())
                                  .arg(sqlForMessage(sql)));
        for (int i = 1; i <= count; ++i) {
            // SQLite counts placeholders from 1 and `params` from 0; `bound` carries on across
            // statements, so each one takes up where the previous stopped.
            rc = bindValue(stmt.get(), i, params[bound++]);
            if (rc != SQLITE_OK) fail(rc, sql);
        }

        const int columns = sqlite3_column_count(stmt.get());
        if (result) result->m_columns = columns;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            // Rows nobody asked for are still stepped through, so that the statement runs to its
            // end.
            if (!result) continue;
            std::vector<SqliteTable::Cell> row(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                SqliteTable::Cell& cell = row[static_cast<std::size_t>(c)];
                // The type has to be read before the text: asking for text converts the value,
                // after which SQLite no longer defines its type.
                cell.type = sqlite3_column_type(stmt.get(), c);
                if (cell.type == SQLITE_NULL) continue;
                // Copy the bytes first: a later conversion may move them.
                const void* data = cell.type == SQLITE_BLOB ? sqlite3_column_blob(stmt.get(), c)
                                                            : sqlite3_column_text(stmt.get(), c);
                // Gives the length of the form just fetched, so it must follow the blob or text
                // call.
                const int size = sqlite3_column_bytes(stmt.get(), c);
                if (data && size > 0) cell.bytes = QByteArray(static_cast<const char*>(data), size);
                cell.integer = sqlite3_column_int64(stmt.get(), c);
            }
            result->m_rows.push_back(std::move(row));
        }
        // Every other ending, such as a lock held elsewhere or a stop through SetProgress or
        // Interrupt, arrives here as an error code.
        if (rc != SQLITE_DONE) fail(rc, sql);
    }
    // Reached with a mismatch when the text held no statement at all, only blanks or comments, yet
    // parameters were given.
    if (bound != params.size())
        throw SqliteError(SQLITE_RANGE, QStringLiteral("the statement has %1 parameters, %2 given: \"%3\"")
                                            .arg(bound)
                                            .arg(params.size())
                                            .arg(sqlForMessage(sql)));
}

void SqliteDb::BeginTransaction() {
    if (m_inTransaction)
        throw SqliteError(SQLITE_MISUSE, QStringLiteral("a transaction is already open on %1").arg(m_path));
    ExecSQL(QStringLiteral("BEGIN TRANSACTION"));
    // Set only once BEGIN has succeeded, so a failed one leaves no transaction on record. A plain
    // BEGIN takes no lock yet; a busy database shows at a later statement.
    m_inTransaction = true;
    m_transactionClock.start();
}

void SqliteDb::Rollback() noexcept {
    // Asks SQLite instead of the flag: it may have rolled back by itself after an error, and a
    // BEGIN sent through ExecSQL never set the flag. ExecSQL is avoided here because it can throw.
    if (m_db && sqlite3_get_autocommit(m_db) == 0) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_inTransaction = false;
}

bool SqliteDb::IsReadOnly() const {
    return m_db && sqlite3_db_readonly(m_db, "main") == 1;
}

qint64 SqliteDb::TransactionAgeMs() const {
    return m_inTransaction && m_transactionClock.isValid() ? m_transactionClock.elapsed() : -1;
}

void SqliteDb::Commit() {
    sqlite3* db = handle();
    // SQLite refuses a COMMIT with no transaction active, which only means there is nothing to commit.
    const bool wasOpen = sqlite3_get_autocommit(db) == 0;
    try {
        ExecSQL(QStringLiteral("COMMIT"));
    } catch (const SqliteError&) {
        // After a real failure the flag follows SQLite's state, so a transaction still open is neither
        // forgotten nor rolled back unseen, and one SQLite rolled back is not reported as committed.
        m_inTransaction = sqlite3_get_autocommit(db) == 0;
        // After a busy COMMIT the transaction is still open and the flag still set, so the caller
        // can commit again or roll back.
        if (wasOpen) throw;
        return;
    }
    m_inTransaction = false;
}

void SqliteDb::UpdateBlob(const QString& sql, const QByteArray& blob, const SqlParams& trailing) {
    if (!sql.contains(QLatin1Char('?')))
        throw SqliteError(
            SQLITE_MISUSE,
            QStringLiteral("a blob statement needs a '?' parameter: \"%1\"").arg(sqlForMessage(sql)));
    SqlParams params;
    params.reserve(trailing.size() + 1);
    // For "update t set b=? where id=?" with `trailing` {7}, the blob goes to b and 7 to id.
    params.emplace_back(blob);
    params.insert(params.end(), trailing.begin(), trailing.end());
    run(sql, params, nullptr);
}

void SqliteDb::Close() noexcept {
    if (!m_db) return;
    // The order matters: roll back while the connection works, withdraw it from Interrupt, then
    // close. The lock is not held during the rollback, so Interrupt never has to wait for it.
    if (m_inTransaction) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_inTransaction = false;
    {
        const std::lock_guard lock(m_interruptLock);
        m_interruptible = nullptr;
    }
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}
