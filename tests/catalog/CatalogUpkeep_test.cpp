/*
 * Runs the upkeep of a thumbnail catalog on real SQLite files in a temporary folder: telling
 * deleted folders from those on unmounted volumes, deleting the rows of folders, and rewriting the
 * catalog as a smaller copy. The fixture fills a catalog whose contents follow from folder and row
 * numbers, and turns a catalog into lines of text so that two can be compared after different
 * treatment. The clean-up has an order: copyCompact writes a second file, the connection is
 * closed, then putCompactCopyInPlace makes that file the catalog. The last test kills a process in
 * the middle of this and opens what is left.
 */
#include "catalog/CatalogUpkeep.h"

#include "catalog/CatalogSql.h"
#include "catalog/SqliteDb.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace catalogupkeep;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with an empty temporary
// folder of its own, and no catalog or half-made copy is carried over to the next.
class CatalogUpkeep : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp skips the test body, so no test runs against paths in a folder that
    // could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file() const { return dir.filePath("VurErev01.db"); }

    // `folders` folders of `rows` rows each, in two size tables, with thumbnails of some kilobytes.
    void fill(int folders, int rows) {
        SqliteDb db(file());
        catalogsql::createPathSum(db);
        // One transaction around all the inserts; without it SQLite would commit each statement by
        // itself, which makes the larger catalogs slow to fill.
        db.BeginTransaction();
        for (int f = 0; f < folders; ++f) {
            const qint64 id = catalogsql::folderLookup(db, dir.filePath(QString("photos/f%1/").arg(f)));
            for (const QSize size : {QSize(200, 150), QSize(120, 90)}) {
                // Reached once per folder, so from the second folder on the table exists already
                // and the call has to leave its rows alone.
                catalogsql::createSizeTable(db, size.width(), size.height());
                const QString table = catalogsql::sizeTableName(size.width(), size.height());
                for (int i = 0; i < rows; ++i) {
                    catalogsql::insertRow(db, table, 1000 + i, 30000, 32, QString("p%1.jpg").arg(i), id, i);
                    // Length and letter tell where a thumbnail belongs: folder 2, row 3 gets 3003
                    // bytes of 'c'. content() shows that as length 3003 and hex 63636363, so an
                    // image moved to another row changes the text. The letters repeat after 26
                    // folders, where the folder's key still differs.
                    catalogsql::writeBackThumb(db, table, QByteArray(3000 + i, char('a' + f % 26)), 640, 480,
                                               "", id, i);
                }
            }
        }
        db.Commit();
    }
    // Every row of both tables and the folders, as text, to compare catalogs by.
    QStringList content(SqliteDb& db) {
        // ROWID is selected by name in each query, so a copy that renumbered its rows would
        // compare as different even with the same values. The order by makes the lines of two
        // catalogs line up.
        QStringList out;
        for (const QString& sql :
             {QStringLiteral("select ROWID, Path, Ver from PathSum order by ROWID"),
              QStringLiteral("select ROWID, tableID, NameIdx, name, idx, length(image), "
                             "hex(substr(image, 1, 4)) from QOR200x150 order by ROWID"),
              QStringLiteral("select ROWID, tableID, NameIdx, name from QOR120x90 order by ROWID")}) {
            SqliteTable t = db.GetTable(sql);
            for (t.MoveFirst(); !t.Eof(); t.Next()) {
                QStringList cells;
                for (int c = 0; c < t.ColumnCount(); ++c)
                    cells << t.FieldAsString(c);
                out << cells.join('|');
            }
        }
        return out;
    }
    // Keys come back in the order of the names given, which lets a caller cut the list at the
    // number of folders already deleted. folderLookup adds a folder it does not find, as fill()
    // relies on, so the names must be in the catalog.
    std::vector<qint64> idsOf(SqliteDb& db, const QStringList& folders) {
        std::vector<qint64> ids;
        for (const QString& f : folders)
            ids.push_back(catalogsql::folderLookup(db, dir.filePath("photos/" + f + "/")));
        return ids;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(CatalogUpkeep, FoldersAreFoundPresentGoneOrOnAVolumeThatIsNotMounted) {
    const QString root = dir.path();
    QDir().mkpath(root + "/here/sub");
    QDir().mkpath(root + "/mountpoint");  // empty: nothing mounted on it
    QDir().mkpath(root + "/emptyparent"); // empty, but no mount point: what was below it is gone
    testsupport::writeBytes(root + "/afile", "x");
    // The list is handed in so that the machine's own mounts do not decide the cases. The two
    // empty folders look alike on disk; being listed here is what makes a path below "mountpoint"
    // Unmounted, while one below "emptyparent" is Gone.
    const QList<QByteArray> mountPoints{"/", "/proc", QFile::encodeName(root + "/mountpoint")};
    // The last four paths lie under places where desktops and administrators mount volumes. No
    // entry of the list names them, yet they must count as Unmounted, or the photos of an
    // unplugged stick would be taken for deleted.
    const struct {
        QString path;
        Presence presence;
    } cases[] = {
        {root + "/here/", Presence::Present},
        {root + "/here/sub", Presence::Present},
        {root + "/here/gone/", Presence::Gone},
        {root + "/here/gone/deeper/", Presence::Gone},
        {root + "/afile/", Presence::Gone},
        {root + "/mountpoint/DCIM/100/", Presence::Unmounted},
        {root + "/emptyparent/deleted/", Presence::Gone},
        {root + "/emptyparent/", Presence::Present},
        {"/media/veldrin-test-no-such-volume/DCIM/", Presence::Unmounted},
        {"/run/media/veldrin-test-user/STICK/photos/", Presence::Unmounted},
        {"/mnt/veldrin-test-no-such-share/photos/", Presence::Unmounted},
        {"/run/user/65533/gvfs/smb-share:server=nas,share=photos/2010/", Presence::Unmounted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(presenceOf(c.path, mountPoints), c.presence) << c.path.toStdString();
    // The machine's own tables: a deleted folder of the temporary folder is gone.
    EXPECT_EQ(presenceOf(root + "/emptyparent/deleted/"), Presence::Gone);
}

TEST_F(CatalogUpkeep, MountPointsAreReadFromFstabAndMountinfo) {
    // The mount point is the second field. Comments, blank lines and the swap entry, whose field
    // is no path, give nothing; a noauto volume counts although it may not be mounted. An escape
    // is a backslash and exactly three octal digits, so \0402010 reads as a space followed by
    // 2010. The slash ending /mnt/nas/ is dropped.
    const QByteArray fstab = "# /etc/fstab\n"
                             "UUID=1234 / ext4 errors=remount-ro 0 1\n"
                             "\n"
                             "/dev/sdb1   /data/photos\\0402010   ext4 noauto,user 0 2\n"
                             "nas:/share /mnt/nas/ nfs defaults 0 0\n"
                             "none swap swap sw 0 0\n";
    EXPECT_EQ(mountPointsIn(fstab, false), (QList<QByteArray>{"/", "/data/photos 2010", "/mnt/nas"}));
    // Here the mount point is the fifth field, after the root within the mounted file system, so
    // the second argument of mountPointsIn has to match the kind of text.
    const QByteArray mountinfo = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                 "40 22 0:35 / /media/u/MY\\040STICK rw - vfat /dev/sdc1 rw\n";
    EXPECT_EQ(mountPointsIn(mountinfo, true), (QList<QByteArray>{"/", "/media/u/MY STICK"}));
}

TEST_F(CatalogUpkeep, TheSurveyCountsEveryFoldersRowsAndListsTheOnesAwayApart) {
    fill(6, 10);
    SqliteDb db(file());
    // Stands in for the look at the disk: no photo folder exists here, so presenceOf would not
    // give the three answers this test needs. The slashes on both sides keep /f1/ from matching a
    // name such as f11.
    const auto where = [&](const QString& path) {
        if (path.contains("/f1/") || path.contains("/f4/")) return Presence::Gone;
        if (path.contains("/f5/")) return Presence::Unmounted;
        return Presence::Present;
    };
    std::vector<int> ticks;
    // The comma expression records the tick and then yields true, which lets the survey go on; a
    // callback returning false stops it.
    const Survey s = survey(
        db, file(), [&](int done, int) { return ticks.push_back(done), true; }, where);
    EXPECT_EQ(s.folders, 6);
    // Six folders of ten rows in two size tables make 120 rows, and each folder accounts for 20 of
    // them.
    EXPECT_EQ(s.rows, 6 * 10 * 2);
    EXPECT_EQ(s.fileBytes, QFileInfo(file()).size());
    // The smallest thumbnail has 3000 bytes, so the average per row has to lie above that.
    EXPECT_GT(s.bytesPerRow, 3000);
    // Sorted by name: fill() creates the 200x150 table first, but it is listed second.
    EXPECT_EQ(s.sizeTables, QStringList({"QOR120x90", "QOR200x150"}));
    ASSERT_EQ(s.gone.size(), 2u);
    EXPECT_TRUE(s.gone[0].path.endsWith("/f1/"));
    EXPECT_EQ(s.gone[0].rows, 20);
    ASSERT_EQ(s.unmounted.size(), 1u);
    EXPECT_TRUE(s.unmounted[0].path.endsWith("/f5/"));
    EXPECT_FALSE(ticks.empty());
    // A survey stopped gives nothing to act on.
    EXPECT_TRUE(survey(
                    db, file(), [](int, int) { return false; }, where)
                    .gone.empty());
}

TEST_F(CatalogUpkeep, DeletingKeepsWhatWasDoneWhenStoppedAndACompactCopyKeepsEveryRowsKey) {
    fill(30, 20);
    SqliteDb db(file());
    const QStringList doomed{"f2", "f5", "f7", "f11", "f12", "f13", "f17", "f19", "f23", "f24", "f29"};
    const std::vector<qint64> ids = idsOf(db, doomed);
    // Stopped after the first transaction of folders.
    int calls = 0;
    // The callback answers true once and false from then on, so one batch is committed and the
    // rest is left. The return value counts the folders really deleted, somewhere from 1 to 10 of
    // the 11.
    const int first = deleteFolders(db, ids, [&](int, int) { return calls++ < 1; });
    EXPECT_GT(first, 0);
    EXPECT_LT(first, int(ids.size()));
    EXPECT_EQ(db.GetTable("select count(*) from PathSum").FieldAsInteger(0), 30 - first);
    // Takes up the list where the first call stopped. This holds because folders are deleted in
    // the order given, so the first ones in the list are exactly those already gone.
    EXPECT_EQ(deleteFolders(db, std::vector<qint64>(ids.begin() + first, ids.end())),
              int(ids.size()) - first);
    EXPECT_EQ(db.GetTable("select count(*) from QOR200x150").FieldAsInteger(0), 19 * 20);
    EXPECT_EQ(db.GetTable("select count(*) from QOR120x90").FieldAsInteger(0), 19 * 20);
    const QStringList before = content(db);
    // Taken after the deletions, when the file still has the size of 30 folders because freed
    // pages stay in it. The copy holds 19 of 30, about 63 percent, which leaves room below the
    // limit of three quarters.
    const qint64 sizeBefore = QFileInfo(file()).size();
    // A private catalog: the compact copy, made with the default mode, must not widen it.
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0600), 0);

    // A copy stopped half way leaves nothing behind.
    EXPECT_FALSE(copyCompact(db, compactCopyName(file()), [](qint64 done, qint64) { return done < 100; }));
    EXPECT_FALSE(QFileInfo::exists(compactCopyName(file())));

    ASSERT_TRUE(copyCompact(db, compactCopyName(file())));
    // The swap is given a path and not the connection, so the catalog has to be closed before its
    // file is exchanged.
    db.Close();
    ASSERT_TRUE(putCompactCopyInPlace(file()));
    EXPECT_FALSE(QFileInfo::exists(compactCopyName(file())));
    EXPECT_LT(QFileInfo(file()).size(), sizeBefore * 3 / 4);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    // The mask removes the file type from st_mode and keeps the permission bits together with
    // setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    SqliteDb after(file());
    EXPECT_EQ(content(after), before); // every row under its old key: folders keep their rows
    EXPECT_EQ(after.GetTable("PRAGMA integrity_check").FieldAsString(0), "ok");
    EXPECT_EQ(after.GetTable("select count(*) from sqlite_master where type = 'index'").FieldAsInteger(0),
              1 + 2 * 3); // IdxPath, and per size table its key index and its two search indexes
}

TEST_F(CatalogUpkeep, ACopyLeavingFoldersOutHoldsWhatDeletingThemWouldLeave) {
    fill(12, 10);
    const QStringList doomed{"f0", "f3", "f4", "f11"};
    QStringList expected;
    {
        // The same catalog with the folders deleted in place.
        const QString other = dir.filePath("deleted.db");
        // Copied while no connection is open, so the file is complete and both catalogs start with
        // equal keys. Only then can the two ways of removing folders be compared line by line.
        ASSERT_TRUE(QFile::copy(file(), other));
        SqliteDb db(other);
        ASSERT_EQ(deleteFolders(db, idsOf(db, doomed)), 4);
        expected = content(db);
    }
    {
        SqliteDb db(file());
        const std::vector<qint64> ids = idsOf(db, doomed);
        ASSERT_TRUE(copyCompact(db, compactCopyName(file()), {}, ids));
        // The catalog itself is untouched until the copy takes its place.
        EXPECT_EQ(db.GetTable("select count(*) from PathSum").FieldAsInteger(0), 12);
        // And a second copy in the same session starts from a clean list.
        ASSERT_TRUE(copyCompact(db, compactCopyName(file()), {}, {ids[0]}));
        // Each call writes over the copy from the one before. This last one leaves out all four
        // folders again, and it is the one put in place and compared.
        ASSERT_TRUE(copyCompact(db, compactCopyName(file()), {}, ids));
    }
    ASSERT_TRUE(putCompactCopyInPlace(file()));
    SqliteDb after(file());
    EXPECT_EQ(content(after), expected);
    EXPECT_EQ(after.GetTable("PRAGMA integrity_check").FieldAsString(0), "ok");
    EXPECT_EQ(after.GetTable("select count(*) from QOR200x150").FieldAsInteger(0), 8 * 10);
}

TEST_F(CatalogUpkeep, ACatalogHoldingAnotherProgramsTableIsNotRewritten) {
    fill(2, 2);
    SqliteDb db(file());
    // A table that is neither PathSum nor a size table. Copying without it would lose its data at
    // the swap, so copyCompact refuses with an error and leaves no file behind.
    db.ExecSQL("create table Notes (x)");
    EXPECT_THROW(copyCompact(db, compactCopyName(file())), SqliteError);
    EXPECT_FALSE(QFileInfo::exists(compactCopyName(file())));
}

TEST_F(CatalogUpkeep, KilledAtAnyMomentTheCatalogIsWholeAndEitherTheOldOrTheNew) {
    fill(40, 30);
    QStringList full;
    {
        // Closed before the first fork: an SQLite connection must not be carried into a child
        // process. For the same reason the child opens its own, and the parent's check ends with
        // each round.
        SqliteDb db(file());
        full = content(db);
    }
    const quint32 seed = QRandomGenerator::global()->generate();
    // Printed with any failure in this scope, so the same delays can be drawn again.
    SCOPED_TRACE(seed);
    QRandomGenerator random(seed);
    for (int round = 0; round < 6; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            // The clean-up as the window runs it: a copy leaving the folders out put in place, or (without
            // room for a copy) their rows deleted; here also deleted and then copied.
            try {
                SqliteDb db(file());
                std::vector<qint64> ids;
                // Round 0 takes folders 0, 3, 6 up to 39, and round 3 starts at 3, so later rounds
                // meet folders that may be gone already.
                for (int f = round; f < 40; f += 3) {
                    // A plain query in place of idsOf(), because folderLookup would put a folder
                    // removed in an earlier round back into the catalog.
                    SqliteTable t = db.GetTable("select ROWID from PathSum where Path = ?",
                                                {dir.filePath(QString("photos/f%1/").arg(f))});
                    if (t.Count()) ids.push_back(t.FieldAsInteger(0));
                }
                // Odd rounds delete in place and then copy everything that is left; even rounds
                // leave the rows alone and pass the keys to the copy.
                if (round % 2) deleteFolders(db, ids);
                if (copyCompact(db, compactCopyName(file()), {}, round % 2 ? std::vector<qint64>() : ids)) {
                    db.Close();
                    putCompactCopyInPlace(file());
                }
            } catch (...) {
            }
            // Ends the child without running exit handlers or returning into GoogleTest, which
            // would otherwise carry on with the tests in a second process.
            _exit(0);
        }
        ::usleep(useconds_t(random.bounded(400000)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that its file locks are released before the
        // catalog is opened below. A child that finished early stays waitable until this call, so
        // its process number still belongs to it when the signal is sent.
        waitpid(child, &status, 0);
        // The next start: what a copy cut short left is removed, and the catalog opens whole.
        removeCompactCopy(file());
        SqliteDb db(file());
        EXPECT_EQ(db.GetTable("PRAGMA integrity_check").FieldAsString(0), "ok") << round;
        // Every folder there has all its rows, under their keys.
        const QStringList now = content(db);
        // How many folders are left depends on the moment of the kill, so the lines are looked up
        // among the original ones and not compared as a whole. A row with a changed key or image
        // is not found there.
        for (const QString& line : now)
            EXPECT_TRUE(full.contains(line)) << line.toStdString();
        SqliteTable orphans = db.GetTable("select count(*) from QOR200x150 where tableID not in "
                                          "(select ROWID from PathSum)");
        EXPECT_EQ(orphans.FieldAsInteger(0), 0) << round;
    }
}
