/*
 * Runs the catalog's SQL helpers against a real SQLite file in a temporary directory and reads the
 * results back as text or typed fields. A folder's rowid in PathSum serves as tableID in the
 * picture tables, one per thumbnail size. A picture row begins with an empty image and idx 0, and
 * a later write-back finds it by folder and position and fills it. Where it matters what has
 * reached the file, a second or reopened connection does the reading, because a connection sees
 * its own uncommitted changes.
 */
#include "catalog/CatalogSql.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace catalogsql;

namespace {

// Each test gets its own object and so a new, empty database; tests create the tables they need
// themselves.
class CatalogSqlTest : public ::testing::Test {
protected:
    CatalogSqlTest() : db(dir.filePath("VurErev01.db")) {}

    // Every row of a query as one line of SQL literals, so that types and values are compared together.
    QStringList dump(const QString& sql) {
        QStringList lines;
        SqliteTable t = db.GetTable(sql);
        for (; !t.Eof(); t.Next()) {
            QStringList cells;
            for (int c = 0; c < t.ColumnCount(); ++c)
                cells << t.FieldAsString(c);
            lines << cells.join('|');
        }
        return lines;
    }
    // quote() makes the storage class visible: text appears as '0123', a number as 123, a blob as
    // X'...' and a null as NULL. Ordering by rowid keeps the order of insertion, so two tables
    // filled in step can be compared line by line.
    QStringList quotedRows(const QString& table) {
        return dump("select quote(time), quote(size), quote(attr), quote(name), quote(idx), quote(width), "
                    "quote(height), quote(image), quote(tableID), quote(NameIdx), quote(exif) from " +
                    table + " order by rowid");
    }
    // Takes the first column of the first row, so it suits queries that yield one value.
    qint64 scalar(const QString& sql, const SqlParams& params = {}) {
        return db.GetTable(sql, params).FieldAsInteger(0);
    }

    // Must stay declared before db: the directory has to exist when the database is opened and may
    // be removed only after the connection is closed.
    QTemporaryDir dir;
    SqliteDb db;
};

// The name holds width, then height, in plain decimal without padding.
TEST(CatalogNames, SizeTableAndIndexNames) {
    const struct {
        int w, h;
        const char* table;
        const char* index;
    } cases[] = {{200, 150, "QOR200x150", "IDX200x150"},
                 {160, 120, "QOR160x120", "IDX160x120"},
                 {1, 1000, "QOR1x1000", "IDX1x1000"}};
    for (const auto& c : cases) {
        EXPECT_EQ(sizeTableName(c.w, c.h), c.table);
        EXPECT_EQ(sizeIndexName(c.w, c.h), c.index);
    }
}

TEST_F(CatalogSqlTest, CreatesPathSumAndItsIndexInACommittedTransaction) {
    // Created outside the transaction, so that the insert below is the only change waiting for a
    // commit.
    db.ExecSQL("create table other (x)");
    db.BeginTransaction();
    db.ExecSQL("insert into other values (1)");
    createPathSum(db); // commits the open transaction first
    createPathSum(db); // and is harmless the second time
    EXPECT_FALSE(db.IsTransactionOpen());
    EXPECT_EQ(dump("select type, name, tbl_name from sqlite_master where tbl_name = 'PathSum' order by type"),
              QStringList({"index|IdxPath|PathSum", "table|PathSum|PathSum"}));
    // Closing a connection discards an open transaction, so the row found after reopening proves
    // that createPathSum() committed it.
    db.Close();

    SqliteDb reopened(dir.filePath("VurErev01.db"));
    EXPECT_EQ(reopened.GetTable("select count(*) from other").FieldAsInteger(0), 1);
    EXPECT_EQ(reopened.GetTable("select count(*) from PathSum").FieldAsInteger(0), 0);
}

// Paths are matched by their exact text: a different case makes a new folder, while apostrophes
// and Chinese characters find their own row again.
TEST_F(CatalogSqlTest, FolderLookupFindsOrCreatesOnce) {
    createPathSum(db);
    const qint64 first = folderLookup(db, "/home/me/Pictures/");
    EXPECT_EQ(folderLookup(db, "/home/me/Pictures/"), first);
    const qint64 otherCase = folderLookup(db, "/home/me/pictures/");
    EXPECT_NE(otherCase, first);
    const qint64 apostrophe = folderLookup(db, "/home/me/it's mine/");
    const qint64 chinese = folderLookup(db, QStringLiteral("/home/me/照片/"));
    EXPECT_EQ(folderLookup(db, "/home/me/it's mine/"), apostrophe);
    EXPECT_EQ(folderLookup(db, QStringLiteral("/home/me/照片/")), chinese);

    // Seven lookups leave four rows. typeof and quote show that Path is stored as text and Ver as
    // the number 10, not as '10'.
    EXPECT_EQ(dump("select rowid, typeof(Path), Path, quote(Ver) from PathSum order by rowid"),
              QStringList({QString("%1|text|/home/me/Pictures/|10").arg(first),
                           QString("%1|text|/home/me/pictures/|10").arg(otherCase),
                           QString("%1|text|/home/me/it's mine/|10").arg(apostrophe),
                           QString("%1|text|/home/me/照片/|10").arg(chinese)}));
}

// Creating a size again changes nothing, and each size brings its own table and indexes.
TEST_F(CatalogSqlTest, SizeTableHasTheColumnsInOrderAndItsIndex) {
    createSizeTable(db, 200, 150);
    createSizeTable(db, 200, 150);
    createSizeTable(db, 160, 120);
    // name and exif have no declared type, so SQLite stores their values unconverted; a numeric
    // column would turn the file name "0123" into 123.
    EXPECT_EQ(dump("select name, type, pk from pragma_table_info('QOR200x150') order by cid"),
              QStringList({"time|INTEGER|0", "size|INTEGER|0", "attr|INTEGER|0", "name||0", "idx|INTEGER|0",
                           "width|INTEGER|0", "height|INTEGER|0", "image|BLOB|0", "tableID|INTEGER|0",
                           "NameIdx|INTEGER|0", "exif||0"}));
    // With tableID first and NameIdx second, the index serves both finding a folder's rows and
    // reading them in position order.
    EXPECT_EQ(dump("select name from pragma_index_info('IDX200x150') order by seqno"),
              QStringList({"tableID", "NameIdx"}));
    // The pattern matches only names ending in x120, which leaves out the 200x150 set created
    // above.
    EXPECT_EQ(dump("select type, name, tbl_name from sqlite_master where name like '%x120' order by type"),
              QStringList({"index|IDX160x120|QOR160x120", "index|IDXS160x120|QOR160x120",
                           "index|IDXT160x120|QOR160x120", "table|QOR160x120|QOR160x120"}));
}

// A bound insert must store exactly what the statement with quoted literals stores.
TEST_F(CatalogSqlTest, InsertStoresWhatTheLiteralStatementStores) {
    createSizeTable(db, 200, 150);
    const QString table = sizeTableName(200, 150);
    // The condition is never true, so this copies the columns and no rows.
    db.ExecSQL("create table literal as select * from " + table + " where 0");
    // The values sit at the edges: a negative 32-bit time, a size beyond 32 bits, a name with an
    // apostrophe, one made of digits and one in Chinese. The literal field is the same name as SQL
    // text, with the apostrophe doubled.
    const struct {
        qint32 time;
        qint64 size;
        qint32 attr;
        const char* name;
        const char* literal;
    } cases[] = {
        {0x3ca1645c, 20481, 0x20, "a.jpg", "'a.jpg'"},
        {-2145320960, 3000000000LL, 0x23, "it's.JPG", "'it''s.JPG'"},
        {0, 99999, 0x21, "0123", "'0123'"},
        {1, 21000, 0x20, "照片 1.png", "'照片 1.png'"},
    };
    int pos = 0;
    for (const auto& c : cases) {
        insertRow(db, table, c.time, c.size, c.attr, QString::fromUtf8(c.name), 7, pos);
        // Spells out what a new row holds: idx, width and height 0, image and exif as empty text,
        // and 7 as the folder.
        db.ExecSQL(QString("Insert into literal Values (%1,%2,%3,%4, 0, 0, 0, '',7,%5, '')")
                       .arg(c.time)
                       .arg(c.size)
                       .arg(c.attr)
                       .arg(QString::fromUtf8(c.literal))
                       .arg(pos));
        ++pos;
    }
    EXPECT_EQ(quotedRows(table), quotedRows("literal"));
    // The image of a new row is empty text, neither null nor blob. The expected line ends in two
    // bars because its last two cells are empty.
    EXPECT_EQ(dump("select typeof(time), typeof(name), typeof(image), typeof(exif), image, exif from " +
                   table + " where name = 'it''s.JPG'"),
              QStringList({"integer|text|text|text||"}));
    // Position 1 is the second case; its time must come back with the sign intact.
    EXPECT_EQ(scalar("select time from " + table + " where NameIdx = 1"), -2145320960);
}

// Adds a filled size table: two pictures in folder 1 and one in folder 2, so that a change
// reaching too far hits a neighbour.
class CatalogRowsTest : public CatalogSqlTest {
protected:
    void SetUp() override {
        createSizeTable(db, 200, 150);
        // b.jpg goes in before a.jpg although its position is later, which makes insertion order
        // and NameIdx order differ.
        insertRow(db, table, 100, 30000, 0x20, "b.jpg", 1, 1);
        insertRow(db, table, 200, 40000, 0x20, "a.jpg", 1, 0);
        insertRow(db, table, 300, 50000, 0x20, "c.jpg", 2, 0); // another folder
    }
    qint64 rowidOf(const QString& name) {
        return scalar("select rowid from " + table + " where name = ?", {name});
    }

    const QString table = sizeTableName(200, 150);
};

// The result's columns are rowid, time, size, idx, name, image, width, height, NameIdx and exif.
// That is the table's eleven without attr and tableID, plus the rowid, so ten. Callers read them
// by number, so the order is part of the contract.
TEST_F(CatalogRowsTest, ReadFolderRowsReturnsTheFolderInNameIdxOrder) {
    db.UpdateBlob("update " + table +
                      " set image = ?, idx = 1, width = 4000, height = 3000 where name = 'a.jpg'",
                  QByteArray("\xff\xd8jpeg\xff\xd9"));
    SqliteTable rows = readFolderRows(db, table, 1);
    // c.jpg belongs to folder 2 and must not appear.
    ASSERT_EQ(rows.Count(), 2);
    ASSERT_EQ(rows.ColumnCount(), 10);
    EXPECT_EQ(rows.FieldAsInteger(0), rowidOf("a.jpg"));
    EXPECT_EQ(rows.FieldAsInteger(1), 200);
    EXPECT_EQ(rows.FieldAsInteger(2), 40000);
    EXPECT_EQ(rows.FieldAsInteger(3), 1);
    EXPECT_EQ(rows.FieldAsString(4), "a.jpg");
    EXPECT_EQ(rows.FieldAsBlob(5), QByteArray("\xff\xd8jpeg\xff\xd9"));
    EXPECT_EQ(rows.FieldAsInteger(6), 4000);
    EXPECT_EQ(rows.FieldAsInteger(7), 3000);
    EXPECT_EQ(rows.FieldAsInteger(8), 0);
    EXPECT_EQ(rows.FieldAsString(9), "");
    rows.Next();
    EXPECT_EQ(rows.FieldAsString(4), "b.jpg");
    EXPECT_EQ(rows.FieldAsInteger(3), 0);
    EXPECT_TRUE(rows.FieldAsBlob(5).isEmpty()); // the empty text of a new row
    // A folder without rows gives an empty result, not an error.
    EXPECT_EQ(readFolderRows(db, table, 3).Count(), 0);
}

TEST_F(CatalogRowsTest, RenumberMarkChangedAndDeleteTouchOnlyTheirRow) {
    // Gives b.jpg a real thumbnail and idx 1 first; otherwise the later check that markChanged()
    // keeps the image and resets only idx would have nothing to show.
    writeBackThumb(db, table, QByteArray("old thumb"), 640, 480, "", 1, 1);
    renumberRow(db, table, rowidOf("a.jpg"), 5);
    markChanged(db, table, rowidOf("b.jpg"), -2145320960, 123456);
    deleteRow(db, table, rowidOf("c.jpg"));
    EXPECT_EQ(dump("select name, time, size, idx, NameIdx, typeof(image), width, height from " + table +
                   " order by name"),
              QStringList({"a.jpg|200|40000|0|5|text|0|0",
                           // a changed row keeps its old thumbnail, only idx says it is stale
                           "b.jpg|-2145320960|123456|0|1|blob|640|480"}));
}

TEST_F(CatalogRowsTest, WriteBackFillsTheRowOfTheFolderAndPosition) {
    // The length is passed because the data contains zero bytes; without it the array would end at
    // the first one, after two bytes instead of eleven.
    const QByteArray jpeg("\xff\xd8\x00\x10JFIF\x00\xff\xd9", 11);
    // The last two arguments are folder 1 and position 1, which is b.jpg.
    writeBackThumb(db, table, jpeg, 4032, 3024, "", 1, 1);
    SqliteTable t = db.GetTable("select idx, typeof(image), image, width, height, typeof(exif), exif from " +
                                table + " where name = 'b.jpg'");
    EXPECT_EQ(t.FieldAsInteger(0), 1);
    // The type changes from the empty text of a new row to blob once a thumbnail is stored.
    EXPECT_EQ(t.FieldAsString(1), "blob");
    EXPECT_EQ(t.FieldAsBlob(2), jpeg);
    EXPECT_EQ(t.FieldAsInteger(3), 4032);
    EXPECT_EQ(t.FieldAsInteger(4), 3024);
    EXPECT_EQ(t.FieldAsString(5), "text");
    EXPECT_EQ(t.FieldAsString(6), "");
    // The others are untouched.
    EXPECT_EQ(
        dump("select name, idx, typeof(image), width from " + table + " where name <> 'b.jpg' order by name"),
        QStringList({"a.jpg|0|text|0", "c.jpg|0|text|0"}));
}

// A write-back is an update only: if no row matches folder and position, none is inserted and no
// error is raised.
TEST_F(CatalogRowsTest, WriteBackWithoutARowChangesNothing) {
    const QStringList before = quotedRows(table);
    writeBackThumb(db, table, QByteArray("thumb"), 10, 10, "", 1, 2); // a small picture: no row at position 2
    writeBackThumb(db, table, QByteArray("thumb"), 10, 10, "", 9, 0); // a folder without rows
    EXPECT_EQ(quotedRows(table), before);
}

// SQL parameters cannot stand for a table name, so the helpers put it into the statement itself
// and must refuse anything but a plain identifier. The samples are a second statement, a space, an
// empty name, a leading digit and a letter outside ASCII.
TEST_F(CatalogRowsTest, TableNamesMustBePlainIdentifiers) {
    createPathSum(db);
    const QString bad[] = {"QOR1x1; drop table PathSum", "QOR 1", "", "1QOR", QStringLiteral("QOR表")};
    for (const QString& name : bad) {
        // Written out instead of EXPECT_THROW because the error code is checked too.
        try {
            deleteRow(db, name, 1);
            ADD_FAILURE() << "accepted " << name.toStdString();
        } catch (const SqliteError& e) {
            EXPECT_EQ(e.code(), SQLITE_MISUSE);
        }
    }
    // Neither the table named in the first sample nor the three picture rows may have been
    // touched.
    EXPECT_EQ(scalar("select count(*) from sqlite_master where name = 'PathSum'"), 1);
    EXPECT_EQ(scalar("select count(*) from " + table), 3);
}

TEST_F(CatalogSqlTest, CommitAllCommitsAndPumpsWhileOpen) {
    int pumps = 0;
    // With no transaction open there is nothing to commit, so the callback is not called.
    commitAll(db, [&] { ++pumps; });
    EXPECT_EQ(pumps, 0);

    db.ExecSQL("create table t (x)");
    db.BeginTransaction();
    db.ExecSQL("insert into t values (1)");
    commitAll(db, [&] { ++pumps; });
    EXPECT_EQ(pumps, 1);
    EXPECT_FALSE(db.IsTransactionOpen());
    commitAll(db); // no pump given
    db.Close();
    SqliteDb reopened(dir.filePath("VurErev01.db"));
    EXPECT_EQ(reopened.GetTable("select count(*) from t").FieldAsInteger(0), 1);
}

} // namespace

// Write-backs gather in one transaction, and commitIfDue() takes the age in milliseconds from
// which it is committed. One hour, 3600 * 1000, is far beyond this test's transaction, while 0
// makes any open transaction due.
TEST_F(CatalogSqlTest, CollectingTransactionIsCommittedWhenDueAndBegunAgain) {
    createPathSum(db);
    createSizeTable(db, 200, 150);
    db.BeginTransaction();
    insertRow(db, "QOR200x150", 1, 30000, 32, "a.jpg", 1, 0);
    // Not yet due: nothing reaches the file.
    EXPECT_FALSE(commitIfDue(db, 3600 * 1000));
    // This second connection sees only committed rows; db itself would already count the pending
    // one.
    SqliteDb other(dir.filePath("VurErev01.db"));
    EXPECT_EQ(other.GetTable("select count(*) from QOR200x150").FieldAsInteger(0), 0);
    // Due: committed, and a new transaction is open for the next write-backs.
    EXPECT_TRUE(commitIfDue(db, 0));
    EXPECT_TRUE(db.IsTransactionOpen());
    // The row is now visible from outside although db is in a transaction again.
    EXPECT_EQ(other.GetTable("select count(*) from QOR200x150").FieldAsInteger(0), 1);
    db.Commit();
    EXPECT_FALSE(commitIfDue(db, 0)); // nothing open, nothing begun
    EXPECT_FALSE(db.IsTransactionOpen());
}

// A rollback may be called whether or not a transaction is open, so error handling need not check
// first.
TEST_F(CatalogSqlTest, RollbackUndoesAndNeverThrows) {
    createPathSum(db);
    db.BeginTransaction();
    db.ExecSQL("insert into PathSum (Path, Ver) values ('x', 10)");
    db.Rollback();
    EXPECT_FALSE(db.IsTransactionOpen());
    EXPECT_EQ(scalar("select count(*) from PathSum"), 0);
    db.Rollback(); // nothing open: harmless
    // An age of -1 means that no transaction is open, which keeps it apart from one begun just now
    // with age 0.
    EXPECT_EQ(db.TransactionAgeMs(), -1);
}

// A failed write-back is reported twice: thrown to its caller and kept until takeWriteBackError()
// fetches it, which also clears it.
TEST_F(CatalogSqlTest, AFailedWriteBackKeepsItsReasonForTheWindowOnce) {
    createPathSum(db);
    createSizeTable(db, 200, 150);
    const qint64 id = folderLookup(db, "/pictures/");
    insertRow(db, "QOR200x150", 1, 30000, 32, "a.jpg", id, 0);
    SqliteDb other(dir.filePath("VurErev01.db"));
    // The second connection holds the whole database, so the write-back below cannot get its lock.
    other.ExecSQL("BEGIN EXCLUSIVE");
    EXPECT_THROW(writeBackThumb(db, "QOR200x150", QByteArray(100, 'j'), 20, 15, "", id, 0), SqliteError);
    const auto error = takeWriteBackError();
    // The comparison below masks the code to its low byte, because SQLite may return an extended
    // code whose low byte is the basic one: 517 & 0xff is 5, SQLITE_BUSY.
    ASSERT_TRUE(error.has_value());
    // The window tells a lock, which passes, from a failure that stays.
    EXPECT_EQ(error->code() & 0xff, SQLITE_BUSY);
    EXPECT_FALSE(takeWriteBackError().has_value());
    other.ExecSQL("ROLLBACK");
}
