/*
 * Exercises the SQLite wrapper against database files in a temporary folder: opening, statements
 * with bound values, results, transactions and errors. A SqliteDb holds the connection, and its
 * GetTable returns a SqliteTable with a cursor that is read column by column and moved with Next.
 * Failures arrive as SqliteError, carrying SQLite's code, a message with details and a text for
 * the user. Many tests close a connection and open the file again, because only a second
 * connection shows what was really committed.
 */
#include "catalog/SqliteDb.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <sqlite3.h>

#include <unistd.h>

namespace {

class SqliteDbTest : public ::testing::Test {
protected:
    QString dbPath(const QString& name = QStringLiteral("test.db")) const { return dir.filePath(name); }
    // For queries that give a row: reading a field of an empty result throws SQLITE_RANGE.
    static qint64 scalar(SqliteDb& db, const QString& sql) { return db.GetTable(sql).FieldAsInteger(0); }

    QTemporaryDir dir;
};

// Returns the error the callable throws; fails the test when it throws none.
template <typename F> SqliteError errorOf(F&& f) {
    try {
        f();
    } catch (const SqliteError& e) {
        return e;
    }
    // Marks the test as failed without ending it. The error returned next has code 0, which is
    // SQLITE_OK, so callers can go on comparing.
    ADD_FAILURE() << "no SqliteError thrown";
    return SqliteError(0, QString());
}

TEST_F(SqliteDbTest, CreatesTheFileAndKeepsCommittedData) {
    {
        SqliteDb db(dbPath());
        EXPECT_TRUE(db.IsOpen());
        db.ExecSQL("create table t (x integer)");
        db.ExecSQL("insert into t values (?)", {qint64(7)});
    }
    EXPECT_TRUE(QFileInfo::exists(dbPath()));
    SqliteDb db(dbPath());
    EXPECT_EQ(scalar(db, "select x from t"), 7);
}

TEST_F(SqliteDbTest, NonAsciiPathWorks) {
    const QString folder = dir.filePath(QStringLiteral("图片目录"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/缩略图库.db");
    {
        SqliteDb db(path);
        db.ExecSQL("create table t (x)");
    }
    // Looks the file up through Qt under the same name; a path passed to SQLite in the wrong
    // encoding would have created a file under another one.
    EXPECT_TRUE(QFileInfo(path).isFile());
    SqliteDb db(path);
    EXPECT_EQ(scalar(db, "select count(*) from sqlite_master where name = 't'"), 1);
}

TEST_F(SqliteDbTest, FolderPathThrowsNamingThePath) {
    // The code is left open and just has to differ from success; the path in the message is what
    // tells the user which catalog failed.
    const SqliteError e = errorOf([&] { SqliteDb db(dir.path()); });
    EXPECT_NE(e.code(), SQLITE_OK);
    EXPECT_TRUE(e.message().contains(dir.path())) << e.what();
}

TEST_F(SqliteDbTest, FileThatIsNoDatabaseThrows) {
    // About 7000 bytes, because SQLite takes an empty file for a new database. It also reads the
    // header on first use and not on opening, so for the error to come from the constructor, the
    // constructor has to read the file.
    QByteArray junk;
    for (int i = 0; i < 200; ++i)
        junk += "this is a text file, not a catalog\n";
    testsupport::writeBytes(dbPath("junk.db"), junk);
    const SqliteError e = errorOf([&] { SqliteDb db(dbPath("junk.db")); });
    EXPECT_EQ(e.code(), SQLITE_NOTADB);
    EXPECT_TRUE(e.message().contains(dbPath("junk.db"))) << e.what();
    EXPECT_TRUE(e.message().contains("not a database")) << e.what();
}

TEST_F(SqliteDbTest, MissingParentFolderThrows) {
    // Opening creates a missing file but not the folders above it.
    const QString path = dir.filePath("no/such/folder/test.db");
    const SqliteError e = errorOf([&] { SqliteDb db(path); });
    EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
    EXPECT_TRUE(e.message().contains(path)) << e.what();
}

TEST_F(SqliteDbTest, UnreadableFileThrows) {
    { SqliteDb db(dbPath()); }
    QFile::setPermissions(dbPath(), QFileDevice::Permissions());
    // Permission bits do not stop root, so the attempt goes through asUnprivileged. The callable
    // reports by text: empty means it went as expected, anything else is the reason to print.
    const QString failure = testsupport::asUnprivileged(dir.path(), [&]() -> QString {
        try {
            SqliteDb db(dbPath());
        } catch (const SqliteError& e) {
            return e.message().contains(dbPath()) ? QString()
                                                  : "the error does not name the file: " + e.message();
        }
        return "opened an unreadable file";
    });
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

TEST_F(SqliteDbTest, FileWithoutWritePermissionOpensReadOnly) {
    {
        SqliteDb db(dbPath());
        db.ExecSQL("create table t (x)");
    }
    // Checked while the owner may still write, so that the read-only answer below comes from the
    // changed permissions.
    EXPECT_FALSE(SqliteDb(dbPath()).IsReadOnly());
    QFile::setPermissions(dbPath(), QFileDevice::ReadOwner);
    const QString failure = testsupport::asUnprivileged(dir.path(), [&]() -> QString {
        try {
            SqliteDb db(dbPath());
            // Opening such a file is no error: the catalog can still be read, and IsReadOnly tells
            // the caller beforehand. The exception is expected from the insert alone.
            if (!db.IsReadOnly()) return "not read-only";
            db.ExecSQL("insert into t values (1)");
            return "wrote into a read-only file";
        } catch (const SqliteError& e) {
            return e.code() == SQLITE_READONLY ? QString() : "unexpected error: " + e.message();
        }
    });
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

TEST_F(SqliteDbTest, StatementErrorsCarryCodeAndMessage) {
    SqliteDb db(dbPath());
    db.ExecSQL("create table t (x unique)");
    db.ExecSQL("insert into t values (1)");
    const struct {
        const char* sql;
        int code;
        const char* text;
    } cases[] = {
        {"selct 1", SQLITE_ERROR, "syntax error"},
        {"select * from nope", SQLITE_ERROR, "no such table: nope"},
        {"insert into t values (1)", SQLITE_CONSTRAINT, "UNIQUE constraint failed"},
    };
    // The third case repeats the value inserted above. code() gives the primary result code there,
    // not the extended one for unique constraints, so callers can compare with the plain
    // constants.
    for (const auto& c : cases) {
        const SqliteError e = errorOf([&] { db.ExecSQL(c.sql); });
        EXPECT_EQ(e.code(), c.code) << c.sql;
        EXPECT_TRUE(e.message().contains(c.text)) << e.what();
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.text)) << e.what();
        // what() carries both the number and the message, which makes a log line enough to
        // identify the error.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::number(c.code))) << e.what();
    }
    EXPECT_EQ(errorOf([&] { db.GetTable("select * from nope"); }).code(), SQLITE_ERROR);
}

TEST_F(SqliteDbTest, WhatTheUserIsToldIsChineseWithoutTheStatement) {
    SqliteDb db(dbPath());
    db.ExecSQL("create table t (x)");
    SqliteDb other(dbPath());
    // An exclusive lock held by a second connection makes the insert of the first one fail as
    // busy, just as another program would.
    other.ExecSQL("BEGIN EXCLUSIVE");
    const SqliteError locked = errorOf([&] { db.ExecSQL("insert into t values (1)"); });
    EXPECT_EQ(locked.userText(), "图库正被其他程序占用");
    other.ExecSQL("ROLLBACK");
    // No plainer reason known: SQLite's own short text, never the statement.
    const SqliteError unknown = errorOf([&] { db.ExecSQL("select nope from t"); });
    EXPECT_EQ(unknown.userText(), "图库出错（no such column: nope）");
    // The system's error number can decide the text: a failed write with ENOSPC reads as a full
    // disk, and SQLITE_CANTOPEN gives different texts for EACCES and EISDIR. SQLITE_IOERR_WRITE is
    // an extended code, so such codes have to be understood as well. The message contains a
    // statement, which must not show up in any of these texts.
    const struct {
        int code, systemError;
        const char* text;
    } cases[] = {
        {SQLITE_FULL, 0, "磁盘已满"},
        {SQLITE_IOERR_WRITE, ENOSPC, "磁盘已满"},
        {SQLITE_CANTOPEN, EACCES, "没有写入或读取图库文件的权限"},
        {SQLITE_CANTOPEN, EISDIR, "图库文件的位置上是一个文件夹"},
        {SQLITE_NOTADB, 0, "图库文件已损坏"},
        {SQLITE_READONLY, 0, "图库文件是只读的"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SqliteError(c.code, "x in \"select 1\"", c.systemError).userText(), c.text) << c.code;
    // An opening that fails keeps the system's reason.
    EXPECT_EQ(errorOf([&] { SqliteDb folder(dir.path()); }).userText(), "图库文件的位置上是一个文件夹");
}

TEST_F(SqliteDbTest, WrongParameterCountThrowsBeforeRunning) {
    SqliteDb db(dbPath());
    db.ExecSQL("create table t (x, y)");
    // One value for two placeholders, then one value for none. SQLite itself would bind NULL to a
    // placeholder left without a value, so the wrapper has to compare the counts. The empty table
    // afterwards shows that neither statement ran.
    EXPECT_EQ(errorOf([&] { db.ExecSQL("insert into t values (?, ?)", {qint64(1)}); }).code(), SQLITE_RANGE);
    EXPECT_EQ(errorOf([&] { db.ExecSQL("insert into t values (1, 2)", {qint64(1)}); }).code(), SQLITE_RANGE);
    EXPECT_EQ(scalar(db, "select count(*) from t"), 0);
}

TEST_F(SqliteDbTest, BindsEachKindOfValue) {
    SqliteDb db(dbPath());
    db.ExecSQL("create table t (k integer, v)");
    db.ExecSQL("insert into t values (1, ?)", {QString("it's")});
    // A null QString is stored as empty text and, in the next line, a null QByteArray as an empty
    // blob. SQL NULL has to be asked for with nullptr.
    db.ExecSQL("insert into t values (2, ?)", {QString()});
    db.ExecSQL("insert into t values (3, ?)", {QByteArray()});
    // The explicit length is needed because the first byte is zero; without it the array would be
    // empty.
    db.ExecSQL("insert into t values (4, ?)", {QByteArray("\x00\x01\xff", 3)});
    db.ExecSQL("insert into t values (5, ?)", {nullptr});
    // Lies outside the 32-bit range, so a narrowing on the way in would change it.
    db.ExecSQL("insert into t values (6, ?)", {qint64(-5000000000)});
    // quote() shows the stored form and typeof() its type, so the check does not depend on the
    // conversions of the reading methods. Ordering by k matches the rows with the expected pairs.
    SqliteTable t = db.GetTable("select typeof(v), quote(v) from t order by k");
    const char* expected[][2] = {{"text", "'it''s'"},   {"text", "''"},   {"blob", "X''"},
                                 {"blob", "X'0001FF'"}, {"null", "NULL"}, {"integer", "-5000000000"}};
    ASSERT_EQ(t.Count(), 6);
    for (const auto& e : expected) {
        EXPECT_EQ(t.FieldAsString(0), e[0]);
        EXPECT_EQ(t.FieldAsString(1), e[1]);
        t.Next();
    }
}

TEST_F(SqliteDbTest, TypedReadsFollowSqliteConversions) {
    SqliteDb db(dbPath());
    db.ExecSQL("create table t (i integer, b blob, u)");
    const SqlParams rows[] = {
        {nullptr, nullptr, nullptr},
        {qint64(42), QByteArray("\x00\x7f", 2), QString("17abc")},
        {qint64(-3), QByteArray(), QString("中文")},
    };
    for (const SqlParams& r : rows)
        db.ExecSQL("insert into t values (?, ?, ?)", r);
    // 2.75 cannot become an integer without loss, so the integer column keeps it as a real number.
    // 'txt' stays text in the blob column, and reading it as a blob gives its bytes.
    db.ExecSQL("insert into t values (2.75, 'txt', '')");

    SqliteTable t = db.GetTable("select i, b, u from t order by rowid");
    ASSERT_EQ(t.Count(), 4);
    ASSERT_EQ(t.ColumnCount(), 3);

    // NULL reads as 0, "" and no bytes.
    EXPECT_TRUE(t.FieldIsNull(0));
    // NULL gives the same as a stored 0 or empty text; FieldIsNull is the way to tell them apart,
    // as the empty blob further down shows.
    EXPECT_EQ(t.FieldAsInteger(0), 0);
    EXPECT_EQ(t.FieldAsString(0), QString());
    EXPECT_TRUE(t.FieldAsBlob(1).isEmpty());
    t.Next();
    EXPECT_EQ(t.FieldAsInteger(0), 42);
    EXPECT_EQ(t.FieldAsString(0), "42");
    EXPECT_EQ(t.FieldAsBlob(1), QByteArray("\x00\x7f", 2));
    // SQLite converts the leading digits of a text: 17abc gives 17, and a text without any gives 0
    // and no error.
    EXPECT_EQ(t.FieldAsInteger(2), 17);
    EXPECT_EQ(t.FieldAsString(2), "17abc");
    t.Next();
    EXPECT_EQ(t.FieldAsString(0), "-3");
    EXPECT_TRUE(t.FieldAsBlob(1).isEmpty());
    EXPECT_FALSE(t.FieldIsNull(1));
    EXPECT_EQ(t.FieldAsString(2), QStringLiteral("中文"));
    EXPECT_EQ(t.FieldAsInteger(2), 0);
    t.Next();
    // Reading a real number as an integer cuts off the fraction, so 2.75 gives 2, not 3.
    EXPECT_EQ(t.FieldAsInteger(0), 2);
    EXPECT_EQ(t.FieldAsString(0), "2.75");
    EXPECT_EQ(t.FieldAsBlob(1), QByteArray("txt"));
    EXPECT_TRUE(t.FieldAsBlob(2).isEmpty());
    t.Next();
    EXPECT_TRUE(t.Eof());
}

TEST_F(SqliteDbTest, TableNavigationAndBounds) {
    SqliteDb db(dbPath());
    SqliteTable t = db.GetTable("select 1 union all select 2 union all select 3");
    EXPECT_EQ(t.Count(), 3);
    QList<qint64> seen;
    for (; !t.Eof(); t.Next())
        seen << t.FieldAsInteger(0);
    EXPECT_EQ(seen, QList<qint64>({1, 2, 3}));
    t.Next(); // stays at the end
    EXPECT_TRUE(t.Eof());
    // Past the last row there is no current row, so even a valid column throws. After MoveFirst
    // the same read works again.
    EXPECT_EQ(errorOf([&] { t.FieldAsInteger(0); }).code(), SQLITE_RANGE);
    t.MoveFirst();
    EXPECT_EQ(t.FieldAsInteger(0), 1);
    // The result has one column, so index 1 is just past the end; -1 checks the lower bound.
    EXPECT_EQ(errorOf([&] { t.FieldAsString(1); }).code(), SQLITE_RANGE);
    EXPECT_EQ(errorOf([&] { t.FieldAsBlob(-1); }).code(), SQLITE_RANGE);

    const SqliteTable empty = db.GetTable("select 1 where 0");
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_TRUE(empty.Eof());
}

TEST_F(SqliteDbTest, ResultOutlivesTheConnection) {
    SqliteTable t;
    {
        SqliteDb db(dbPath());
        // Assigned to a table declared outside the block, which ends the connection before the
        // values are read. The result therefore has to own its data and not point into SQLite's
        // memory.
        t = db.GetTable("select x'cafe', 'kept'");
    }
    EXPECT_EQ(t.FieldAsBlob(0), QByteArray("\xca\xfe"));
    EXPECT_EQ(t.FieldAsString(1), "kept");
}

TEST_F(SqliteDbTest, ExecRunsEveryStatementButAQueryMustBeOne) {
    SqliteDb db(dbPath());
    // The value goes to the third statement, the one with a placeholder. That statement needs
    // table b, so the statements have to be run one after the other.
    db.ExecSQL("create table a (x); create table b (y); insert into b values (?);", {qint64(9)});
    EXPECT_EQ(scalar(db, "select y from b"), 9);
    // A result can belong to one query only, so a second statement is refused. The row still in b
    // shows that the delete was not run.
    EXPECT_EQ(errorOf([&] { db.GetTable("select 1; delete from b"); }).code(), SQLITE_MISUSE);
    EXPECT_EQ(scalar(db, "select count(*) from b"), 1);
}

TEST_F(SqliteDbTest, BeginTwiceThrows) {
    SqliteDb db(dbPath());
    db.BeginTransaction();
    EXPECT_TRUE(db.IsTransactionOpen());
    // The refused second call must leave the first transaction as it was, so that the Commit below
    // can still end it.
    EXPECT_EQ(errorOf([&] { db.BeginTransaction(); }).code(), SQLITE_MISUSE);
    EXPECT_TRUE(db.IsTransactionOpen());
    db.Commit();
    EXPECT_FALSE(db.IsTransactionOpen());
    db.BeginTransaction();
    db.Commit();
}

TEST_F(SqliteDbTest, CommitWithoutTransactionIsHarmless) {
    SqliteDb db(dbPath());
    // SQLite reports an error for a COMMIT outside a transaction; the wrapper lets it pass, so
    // callers may commit without asking first.
    EXPECT_NO_THROW(db.Commit());
    EXPECT_NO_THROW(db.Commit());
    EXPECT_FALSE(db.IsTransactionOpen());
}

TEST_F(SqliteDbTest, CommitRunsEvenWithoutTheFlag) {
    {
        SqliteDb db(dbPath());
        db.ExecSQL("create table t (x)");
        // Started past the wrapper, so IsTransactionOpen stays false. If Commit went by that flag
        // it would do nothing here, closing would roll back, and the count below would be 0.
        db.ExecSQL("BEGIN");
        db.ExecSQL("insert into t values (1)");
        EXPECT_FALSE(db.IsTransactionOpen());
        db.Commit();
    }
    SqliteDb db(dbPath());
    EXPECT_EQ(scalar(db, "select count(*) from t"), 1);
}

TEST_F(SqliteDbTest, FailedCommitKeepsTheTransactionOpenAndReported) {
    SqliteDb db(dbPath());
    // Has to come before the transaction, as SQLite ignores this setting inside one.
    db.ExecSQL("PRAGMA foreign_keys = ON");
    db.ExecSQL("create table p (id integer primary key)");
    // Deferred, so the missing parent is noticed at the commit and not at the insert. This is how
    // the test gets a COMMIT that fails.
    db.ExecSQL("create table c (pid references p(id) deferrable initially deferred)");
    db.BeginTransaction();
    db.ExecSQL("insert into c values (5)");
    EXPECT_EQ(errorOf([&] { db.Commit(); }).code(), SQLITE_CONSTRAINT);
    // SQLite keeps the transaction after such a failure, and the flag has to agree. The caller can
    // then repair the data, here by adding parent 5, and commit again.
    EXPECT_TRUE(db.IsTransactionOpen());
    db.ExecSQL("insert into p values (5)");
    db.Commit();
    EXPECT_FALSE(db.IsTransactionOpen());
    EXPECT_EQ(scalar(db, "select count(*) from c"), 1);
}

TEST_F(SqliteDbTest, CloseRollsBackAnOpenTransaction) {
    {
        SqliteDb db(dbPath());
        db.ExecSQL("create table t (x)");
        db.ExecSQL("insert into t values ('committed')");
        db.BeginTransaction();
        db.ExecSQL("insert into t values ('in flight')");
        // Closing gives up uncommitted work. The row inserted before BeginTransaction was
        // committed by itself and stays.
        db.Close();
        EXPECT_FALSE(db.IsOpen());
        EXPECT_FALSE(db.IsTransactionOpen());
        db.Close(); // again: nothing happens
    }
    {
        // The same without Close: a scope left early, for example by an exception, must not commit
        // half of its work.
        SqliteDb db(dbPath());
        db.BeginTransaction();
        db.ExecSQL("insert into t values ('dropped by the destructor')");
    }
    SqliteDb db(dbPath());
    SqliteTable t = db.GetTable("select x from t");
    ASSERT_EQ(t.Count(), 1);
    EXPECT_EQ(t.FieldAsString(0), "committed");
}

TEST_F(SqliteDbTest, ClosedConnectionThrows) {
    SqliteDb db(dbPath());
    db.Close();
    // Using a closed connection gives an error that can be caught, in place of passing a dead
    // handle to SQLite.
    EXPECT_EQ(errorOf([&] { db.ExecSQL("select 1"); }).code(), SQLITE_MISUSE);
    EXPECT_EQ(errorOf([&] { db.BeginTransaction(); }).code(), SQLITE_MISUSE);
}

TEST_F(SqliteDbTest, UpdateBlobNeedsAPlaceholder) {
    SqliteDb db(dbPath());
    db.ExecSQL("create table t (k, b)");
    db.ExecSQL("insert into t values (1, 'old')");
    // Without a placeholder the bytes would have nowhere to go and the statement would store
    // x'00'. It has to be refused before it runs, so the old value stays.
    EXPECT_EQ(errorOf([&] { db.UpdateBlob("update t set b = x'00'", QByteArray("new")); }).code(),
              SQLITE_MISUSE);
    EXPECT_EQ(db.GetTable("select b from t").FieldAsString(0), "old");

    const QByteArray bytes("\xff\xd8\x00\xff\xd9", 5);
    // The blob takes the first placeholder and the further values follow, so qint64(1) goes to k.
    // The zero byte in the middle shows that the length is used and the data is not cut off there.
    db.UpdateBlob("update t set b = ? where k = ?", bytes, {qint64(1)});
    SqliteTable t = db.GetTable("select typeof(b), b from t");
    EXPECT_EQ(t.FieldAsString(0), "blob");
    EXPECT_EQ(t.FieldAsBlob(1), bytes);
}

} // namespace
