/*
 * Exercises searches of a SQLite thumbnail catalog by date range and by part of a name, checking
 * both the rows found and the state the view is left in. byDate and byName build a SeekStatement,
 * which goes to SQLSeek to fill the tiles of MyList, to runSeek with the worker and transaction
 * handling round it, or to fetchRows and SeekRun for the bare rows. Expected results are spelled
 * out, taken from a plainly quoted statement, or taken from the same search before its indexes
 * were dropped. Where a test searches more than once the order matters, since tiles and counts
 * carry over from one search to the next.
 */
#include "support/CatalogFixture.h"
#include "support/TestSupport.h"

#include "catalog/DosTime.h"
#include "imaging/ImageServices.h"
#include "listing/CatalogSeek.h"

#include <latch>
#include <random>
#include <set>

using namespace catalogseek;

namespace {

QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Holds what the rows of a test share: one JPEG used as the thumbnail of each picture added, and a
// running position for each folder.
class CatalogSeek : public CatalogFixture {
protected:
    void SetUp() override {
        CatalogFixture::SetUp();
        thumb = imgsvc::jpegToMemory(testsupport::makePicture(200, 150));
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on with an
        // empty thumbnail.
        ASSERT_FALSE(thumb.isEmpty());
    }
    // A catalogued picture, written straight into the catalog as a scan and a thumbnail fill leave it.
    void addRow(const QString& folder, const QString& name, const QDateTime& written, int idx = 1,
                int w = 200, int h = 150, qint64 size = 30000) {
        // The row is added in a transaction of its own, and SQLite does not nest them. Tests that
        // add many rows open one transaction and call catalogsql directly instead.
        db->BeginTransaction();
        const qint64 id = catalogsql::folderLookup(*db, folder);
        catalogsql::createSizeTable(*db, w, h);
        const QString table = catalogsql::sizeTableName(w, h);
        // Counts from 0 in each folder, whatever the thumbnail size, and is stored as the row's
        // NameIdx. The same id and pos are handed to writeBackThumb to name the row just inserted.
        const int pos = nextPos[folder]++;
        catalogsql::insertRow(*db, table, packDosDateTime(written), size, 0x20, name, id, pos);
        // With any other idx the row stays as insertRow leaves it, without a thumbnail, and
        // searches must pass it over. 640 x 480 is the picture's own size, as distinct from the w
        // x h of the thumbnail table.
        if (idx == 1) catalogsql::writeBackThumb(*db, table, thumb, 640, 480, QString(), id, pos);
        db->Commit();
    }
    // Runs the search on the fixture's own connection and reads the names back from the tiles, so
    // a wrong fill shows as well as a wrong query. The loop ends at the returned count because the
    // pool may hold more tiles from an earlier, longer result.
    QStringList found(const SeekStatement& st) {
        const int n = SQLSeek(*db, st, *MyList, state, *host);
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << MyList->ImageList[i]->ShortName;
        return out;
    }
    // The same search written the way the statement text has it quoted, run directly.
    QStringList quoted(const QString& fragment) {
        // Doubling the quotes keeps the fragment inside its literal: it's becomes it''s, which
        // SQLite reads back as it's. % and _ are left alone, so they act as wildcards here, and
        // byName has to agree.
        QString literal = fragment;
        literal.replace("'", "''");
        SqliteTable t = db->GetTable("select r.ROWID,time,size,idx,name,image,width,height,exif,path,NameIdx "
                                     "from QOR200x150 r left join "
                                     "pathsum p on p.rowid = tableid where idx = 1 and name like '%" +
                                     literal + "%' order by Name limit 2000");
        QStringList out;
        // Field 4 is the name, counting from ROWID as field 0.
        for (t.MoveFirst(); !t.Eof(); t.Next())
            out << t.FieldAsString(4);
        return out;
    }
    QByteArray thumb;
    // operator[] starts a folder not seen before at 0.
    std::map<QString, int> nextPos;
    // The quote in folderB breaks any statement that pastes a path in without binding or escaping
    // it.
    const QString folderA = "/photos/a/", folderB = "/photos/it's/";
};

} // namespace

// The upper bound is midnight after the end day and is itself included. For 1 to 3 May it packs 4
// May 00:00:00, so midnight.jpg is in and twoseconds.jpg, one packed step later, is out.
TEST_F(CatalogSeek, DateRangeFromTheStartDayUpToTheDayAfterTheEndDay) {
    addRow(folderA, "before.jpg", at(2010, 4, 30, 23, 59, 58));
    addRow(folderA, "first.jpg", at(2010, 5, 1, 0, 0, 0));
    addRow(folderA, "middle.jpg", at(2010, 5, 3, 23, 59, 59));
    addRow(folderA, "midnight.jpg", at(2010, 5, 4, 0, 0, 0));
    addRow(folderB, "onesecond.jpg", at(2010, 5, 4, 0, 0, 1)); // two-second steps: packs as 00:00:00
    addRow(folderB, "twoseconds.jpg", at(2010, 5, 4, 0, 0, 2));
    EXPECT_EQ(found(byDate(200, 150, at(2010, 5, 1), at(2010, 5, 3))),
              QStringList({"first.jpg", "middle.jpg", "midnight.jpg", "onesecond.jpg"}));
}

TEST_F(CatalogSeek, DatesArePackedAndOutOfRangeDatesPackToZero) {
    const SeekStatement st = byDate(200, 150, at(2010, 5, 1), at(2010, 5, 3));
    // The first parameter is the lower bound, the second the upper, already moved on by one day.
    ASSERT_EQ(st.params.size(), 2u);
    EXPECT_EQ(std::get<qint64>(st.params[0]), packDosDateTime(at(2010, 5, 1)));
    EXPECT_EQ(std::get<qint64>(st.params[1]), packDosDateTime(at(2010, 5, 4)));
    EXPECT_TRUE(st.sql.contains("from QOR200x150 r left join pathsum p"));
    // One more than is shown: whether there were more is told.
    EXPECT_TRUE(st.sql.endsWith("order by Name, r.ROWID limit 2001"));
    EXPECT_TRUE(st.keysSql.contains("indexed by IDXT200x150"));
    EXPECT_TRUE(st.keysSql.endsWith("order by Name, r.ROWID limit 2001"));
    // A packed DOS date counts years from 1980 in seven bits, so it reaches from 1980 to 2107. The
    // start lies before that, and the end leaves it when the day is added.
    const SeekStatement out = byDate(160, 120, at(1979, 12, 31), at(2107, 12, 31));
    EXPECT_EQ(std::get<qint64>(out.params[0]), 0);
    EXPECT_EQ(std::get<qint64>(out.params[1]), 0); // 2108-01-01
    EXPECT_EQ(out.table, "QOR160x120");
    // Years from 2044 on pack negative, as stored.
    EXPECT_LT(std::get<qint64>(byDate(200, 150, at(2050, 1, 1), at(2050, 1, 1)).params[0]), 0);
}

// The time of day is kept at both ends, not rounded to midnight. With the same moment given twice
// the range runs from 13:20:30 to 13:20:30 the next day, both included; the pictures two seconds
// outside it are one packed step off.
TEST_F(CatalogSeek, InitialValuesCoverTheDayFromNow) {
    const QDateTime now = at(2020, 6, 15, 13, 20, 30);
    addRow(folderA, "earlier.jpg", at(2020, 6, 15, 13, 20, 28));
    addRow(folderA, "now.jpg", now);
    addRow(folderA, "tomorrow.jpg", at(2020, 6, 16, 13, 20, 30));
    addRow(folderA, "later.jpg", at(2020, 6, 16, 13, 20, 32));
    EXPECT_EQ(found(byDate(200, 150, now, now)), QStringList({"now.jpg", "tomorrow.jpg"}));
}

TEST_F(CatalogSeek, NameSearchMatchesLikeTheQuotedStatement) {
    const QStringList names{"it's.jpg",
                            "its.jpg",
                            "abc.jpg",
                            "ABC2.png",
                            "a_c.jpg",
                            "axc.jpg",
                            "50%off.jpg",
                            "500.jpg",
                            QString::fromUtf8("照片.jpg"),
                            QString::fromUtf8("Äpfel.jpg"),
                            QString::fromUtf8("äpfel.jpg"),
                            "''double.jpg",
                            "semi;colon.jpg"};
    // Odd lengths go to one folder and even ones to the other, so matches come through the join
    // from both paths: its.jpg has 7 characters, it's.jpg has 8.
    for (const QString& n : names)
        addRow(n.size() % 2 ? folderA : folderB, n, at(2015, 1, 1));
    // Quotes, wildcards, non-ASCII letters and pieces of SQL, each of which must be taken as a
    // pattern and not as part of the statement. Two quotes, for example, match just ''double.jpg.
    const QStringList fragments{"it's", "'",
                                "''",   "abc",
                                "a_c",  "50%",
                                "%",    "_",
                                "照片", "Äpfel",
                                "ä",    "'; drop table PathSum; --",
                                "jpg'", "x' or '1'='1",
                                ""};
    for (const QString& f : fragments)
        EXPECT_EQ(found(byName(200, 150, f)), quoted(f)) << f.toStdString();
    // The worked cases spelled out.
    EXPECT_EQ(found(byName(200, 150, "it's")), QStringList({"it's.jpg"}));
    // LIKE ignores case for ASCII letters, while the order is by character code, which puts A
    // before a.
    EXPECT_EQ(found(byName(200, 150, "abc")), QStringList({"ABC2.png", "abc.jpg"}));
    // The underscore stands for any one character, so b, x and _ itself all match. In the order _
    // comes after the capitals and before the small letters.
    EXPECT_EQ(found(byName(200, 150, "a_c")), QStringList({"ABC2.png", "a_c.jpg", "abc.jpg", "axc.jpg"}));
    // The typed % adds nothing to the one appended after the fragment, so 500.jpg matches too.
    EXPECT_EQ(found(byName(200, 150, "50%")), QStringList({"50%off.jpg", "500.jpg"}));
    // SQLite's own LIKE folds case for ASCII letters alone, so Äpfel.jpg is not found.
    EXPECT_EQ(found(byName(200, 150, "ä")), QStringList({QString::fromUtf8("äpfel.jpg")}));
    // Both folders are still there, so the fragment with drop table in it was matched as text and
    // not run.
    EXPECT_EQ(count("select count(*) from PathSum"), 2);
}

TEST_F(CatalogSeek, FragmentLosesOuterBlanksAndControlCharactersOnly) {
    EXPECT_EQ(nameFragment(" \t abc def\r\n "), "abc def");
    // \x01 and \x1f go because they stand at the ends; \x02 stays because it is between two
    // letters.
    EXPECT_EQ(nameFragment(QString("\x01x\x02y\x1f")), QString("x\x02y"));
    addRow(folderA, "abc def.jpg", at(2015, 1, 1));
    addRow(folderA, "abcdef.jpg", at(2015, 1, 1));
    // The blank inside the fragment counts, which is why abcdef.jpg is not found.
    EXPECT_EQ(found(byName(200, 150, "\t abc def \n")), QStringList({"abc def.jpg"}));
}

TEST_F(CatalogSeek, EmptyFragmentListsTheFirst2000StoredThumbnailsByName) {
    db->BeginTransaction();
    const qint64 id = catalogsql::folderLookup(*db, folderA);
    catalogsql::createSizeTable(*db, 200, 150);
    for (int i = 0; i < 2100; ++i) {
        // Names run backwards against the row order: i = 0 gives p2099.jpg and i = 2099 gives
        // p0000.jpg. A result in insertion order would start with the wrong name.
        catalogsql::insertRow(*db, "QOR200x150", packDosDateTime(at(2015, 1, 1)), 30000, 0x20,
                              QString("p%1.jpg").arg(2099 - i, 4, 10, QChar('0')), id, i);
        catalogsql::writeBackThumb(*db, "QOR200x150", thumb, 640, 480, QString(), id, i);
    }
    db->Commit();
    const QStringList all = found(byName(200, 150, ""));
    // 2100 rows match and the statement asks for 2001, so this also shows that the extra row is
    // not given a tile.
    ASSERT_EQ(all.size(), 2000);
    EXPECT_EQ(all.first(), "p0000.jpg");
    EXPECT_EQ(all.last(), "p1999.jpg");
    EXPECT_EQ(state.MaxView, 2000);
    EXPECT_EQ(host->shownFiles, 2000);
}

TEST_F(CatalogSeek, OnlyRowsWithAStoredThumbnailOfTheCurrentSize) {
    addRow(folderA, "made.jpg", at(2015, 1, 1));
    addRow(folderA, "left-before-made.jpg", at(2015, 1, 1), 0); // the folder was left before its thumbnail
    addRow(folderA, "other-size.jpg", at(2015, 1, 1), 1, 160, 120);
    EXPECT_EQ(found(byName(200, 150, "")), QStringList({"made.jpg"}));
    EXPECT_EQ(found(byName(160, 120, "")), QStringList({"other-size.jpg"}));
    // No table at this size yet: nothing found, and no error.
    EXPECT_EQ(found(byName(320, 240, "")), QStringList());
    // A search by date must cope with a missing size table just as one by name does.
    EXPECT_EQ(found(byDate(320, 240, at(2015, 1, 1), at(2015, 1, 1))), QStringList());
}

TEST_F(CatalogSeek, HostileFragmentsFindWhatTheyShouldWithoutErrors) {
    addRow(folderA, "plain.jpg", at(2015, 1, 1));
    // A run of % matches whatever a single one does, so the length alone must not lose the row.
    EXPECT_EQ(found(byName(200, 150, QString(10000, '%'))), QStringList({"plain.jpg"}));
    EXPECT_EQ(found(byName(200, 150, QString(10000, 'a'))), QStringList());
    // This character takes three bytes in UTF-8, 30,000 in all, which is within SQLite's default
    // limit of 50,000 bytes for a LIKE pattern. The next case, at 90,000, is beyond it.
    EXPECT_EQ(found(byName(200, 150, QString(10000, QChar(0x7167)))), QStringList());
    // Past SQLite's limit for patterns: longer than any name, so nothing.
    EXPECT_EQ(found(byName(200, 150, QString(30000, QChar(0x7167)))), QStringList());
    // Short enough in bytes, but each underscore needs a character of its own, so a name would
    // have to be at least 30,000 characters long.
    EXPECT_EQ(found(byName(200, 150, "%" + QString(30000, '_') + "%")), QStringList());
    // A control character inside the fragment is kept, so plain.jpg does not match. The literal is
    // in two pieces because a following "a" would be read as another hex digit of \x01.
    EXPECT_EQ(found(byName(200, 150,
                           QString("pl\x01"
                                   "ain"))),
              QStringList());
    EXPECT_EQ(found(byName(200, 150, "'")), QStringList());
}

TEST_F(CatalogSeek, TilesAreFilledFromTheRowsReusedAndMadeUpTo2000) {
    addRow(folderA, "x.jpg", at(2015, 3, 4, 5, 6, 8));
    addRow(folderB, "y.PNG", at(2015, 3, 4, 5, 6, 8));
    addRow(folderB, "noext", at(2015, 3, 4, 5, 6, 8));
    ASSERT_EQ(found(byName(200, 150, "")), QStringList({"noext", "x.jpg", "y.PNG"}));
    // Sorted by character code the names run noext, x.jpg, y.PNG, so index 2 is y.PNG. It was the
    // first row added to folderB and so has position 0 there, noext having position 1.
    TMyImage* t = MyList->ImageList[2];
    EXPECT_EQ(t->FileName, folderB + "y.PNG");
    EXPECT_EQ(t->FilePath, folderB);
    EXPECT_EQ(t->FileExt, "PNG");
    EXPECT_EQ(MyList->ImageList[0]->FileExt, "");
    EXPECT_EQ(t->FileSize, 30000);
    EXPECT_EQ(t->Time, packDosDateTime(at(2015, 3, 4, 5, 6, 8)));
    EXPECT_EQ(t->IndexFrom, 1);
    EXPECT_EQ(t->JpgMemory, thumb);
    EXPECT_EQ(t->PicWidth, 640);
    EXPECT_EQ(t->PicHeight, 480);
    EXPECT_EQ(t->PicIndex, 0); // its NameIdx in its folder
    EXPECT_EQ(t->ListIndex, 2);
    EXPECT_EQ(t->TableName, "QOR200x150");
    // The path is bound as a parameter because folderB contains a quote.
    EXPECT_EQ(t->TableID,
              db->GetTable("select ROWID from PathSum where Path = ?", {folderB}).FieldAsInteger(0));
    EXPECT_TRUE(t->NewImage);
    EXPECT_TRUE(t->Visible());
    EXPECT_EQ(MyList->Index, 0);
    EXPECT_EQ(state.FileCount, 3);
    EXPECT_EQ(state.TotalSize, 90000);
    EXPECT_EQ(host->shownFiles, 3);
    EXPECT_EQ(host->gaugeMax, 3);
    EXPECT_EQ(host->gaugeValue, 0);

    // A shorter second result: the surplus is hidden and unselected, the pool kept; counts are the second's.
    const std::set<TMyImage*> pool(MyList->ImageList.begin(), MyList->ImageList.begin() + 3);
    // Marks the tile about to become surplus, so that the check for 0 below proves hiding it
    // clears the selection.
    MyList->ImageList[2]->SelectFlag = 5;
    ASSERT_EQ(found(byName(200, 150, "x.j")), QStringList({"x.jpg"}));
    // MaxView stays at the 3 tiles made so far, while shownFiles follows the new result.
    EXPECT_EQ(state.MaxView, 3);
    EXPECT_FALSE(MyList->ImageList[2]->Visible());
    EXPECT_EQ(MyList->ImageList[2]->SelectFlag, 0);
    EXPECT_EQ(MyList->MaxSelect, 0);
    EXPECT_EQ(host->shownFiles, 1);
    // Compared as sets: the tiles must be the same objects, in whatever order they now stand.
    EXPECT_EQ(std::set<TMyImage*>(MyList->ImageList.begin(), MyList->ImageList.begin() + 3), pool);
    // The thumbnails come from the catalog: no file is opened (none of these exist).
    fillAll();
    EXPECT_EQ(MyList->ImageList[0]->ShowJpg, 1);
    EXPECT_EQ(MyList->ImageList[0]->PicWidth, 640);
}

TEST_F(CatalogSeek, NothingFoundLeavesTheViewAsItWas) {
    addRow(folderA, "x.jpg", at(2015, 1, 1));
    for (const char* n : {"a.jpg", "b.jpg"})
        testsupport::writeBytes(pics + n, QByteArray(100, 'x'));
    scanFolder(pics);
    // Kept in order, since after a search without results each tile must still be in its place and
    // not merely in the pool.
    const std::vector<TMyImage*> before(MyList->ImageList.begin(), MyList->ImageList.begin() + 2);
    // A value no search would report, so any update of the file count shows up.
    host->shownFiles = -7;
    EXPECT_EQ(SQLSeek(*db, byName(200, 150, "zzz"), *MyList, state, *host), 0);
    EXPECT_EQ(MyList->Count, 2);
    EXPECT_EQ(MyList->Path, pics);
    EXPECT_EQ(std::vector<TMyImage*>(MyList->ImageList.begin(), MyList->ImageList.begin() + 2), before);
    EXPECT_EQ(host->shownFiles, -7);
    EXPECT_EQ(state.FileCount, 2);
}

TEST_F(CatalogSeek, RunCommitsBeforeAndLeavesATransactionOpenWithTheWorkerWoken) {
    addRow(folderA, "x.jpg", at(2015, 1, 1));
    // Leaves a write uncommitted, as the search may find it. runSeek has to commit it first and
    // have a transaction open again when it returns.
    db->BeginTransaction();
    db->ExecSQL("update QOR200x150 set exif = 'pending'");
    MyList->Path = "/shown/before/";
    const SeekOutcome out = runSeek(byName(200, 150, "x"), *MyList, state, *host);
    EXPECT_EQ(out.shown, 1);
    EXPECT_TRUE(out.error.isEmpty());
    EXPECT_EQ(MyList->ImageList[0]->ExifInfo, "pending"); // the query saw the committed write
    EXPECT_EQ(MyList->Path, "/shown/before/");
    EXPECT_TRUE(db->IsTransactionOpen());
    // The worker is paused once for the whole search, and the flags below show that it, the busy
    // state and the grid are put back.
    EXPECT_EQ(host->pauses, 1);
    EXPECT_FALSE(host->paused);
    EXPECT_FALSE(host->busy);
    EXPECT_FALSE(host->gridHidden);
    // Committed for real: another connection sees it.
    SqliteDb other(tmp.filePath("VurErev01.db"));
    EXPECT_EQ(other.GetTable("select exif from QOR200x150").FieldAsString(0), "pending");
}

TEST_F(CatalogSeek, CatalogErrorIsReturnedWithTheViewUnchangedAndEverythingPutBack) {
    addRow(folderA, "x.jpg", at(2015, 1, 1));
    SeekStatement broken = byName(200, 150, "x");
    broken.sql.replace("order by Name", "order by NoSuchColumn");
    // Both texts are broken so that the error comes whichever of them the search runs.
    broken.keysSql.replace("order by Name", "order by NoSuchColumn");
    const SeekOutcome out = runSeek(broken, *MyList, state, *host);
    EXPECT_FALSE(out.error.isEmpty());
    EXPECT_EQ(out.shown, 0);
    EXPECT_EQ(MyList->Count, 0);
    EXPECT_TRUE(db->IsTransactionOpen());
    EXPECT_FALSE(host->paused);
    EXPECT_FALSE(host->busy);
}

TEST_F(CatalogSeek, TheSearchIndexFindsWhatTheWholeStatementFindsAndIsWhatIsRead) {
    // Names that repeat across folders, stale rows, rows of another size, times over twenty years.
    db->BeginTransaction();
    // The fixed seed lets a failure be repeated with the same rows.
    std::mt19937 random(7);
    const QStringList stems{"IMG_", "DSC", "img_", "Holiday ", QString::fromUtf8("照片"), "it's"};
    for (int f = 0; f < 30; ++f) {
        const qint64 id = catalogsql::folderLookup(*db, QString("/photos/%1/").arg(f));
        catalogsql::createSizeTable(*db, 200, 150);
        for (int i = 0; i < 100; ++i) {
            // Six stems with 400 numbers give at most 2400 names for 3000 rows, so some must
            // repeat. The order by Name then needs ROWID as a tie-break for two runs to agree.
            const QString name = stems[random() % stems.size()] + QString::number(random() % 400) + ".jpg";
            const QDateTime when =
                at(2006, 1, 1).addSecs(qint64(random() % (20 * 365)) * 86400 + random() % 86400);
            catalogsql::insertRow(*db, "QOR200x150", packDosDateTime(when), 30000, 0x20, name, id, i);
            // Leaves about one row in ten without a thumbnail, which still keeps well over 2000
            // findable for the empty fragment.
            if (random() % 10)
                catalogsql::writeBackThumb(*db, "QOR200x150", thumb, 640, 480, QString(), id, i);
        }
    }
    db->Commit();
    const std::vector<SeekStatement> searches{byName(200, 150, "IMG"),
                                              byName(200, 150, ""),
                                              byName(200, 150, "_1"),
                                              byName(200, 150, "it's"),
                                              byName(200, 150, QString::fromUtf8("照片3")),
                                              byName(200, 150, "nothing at all"),
                                              byDate(200, 150, at(2010, 5, 1), at(2010, 5, 31)),
                                              byDate(200, 150, at(2006, 1, 1), at(2026, 1, 1)),
                                              byDate(200, 150, at(1999, 1, 1), at(1999, 1, 2))};
    // Path and name together tell apart equal names in different folders. The list is cut to
    // kMaxRows because a row beyond it may be fetched to learn whether there are more.
    const auto run = [&](const SeekStatement& st) {
        SeekRows r = fetchRows(*db, st);
        QStringList out;
        for (r.rows.MoveFirst(); !r.rows.Eof(); r.rows.Next())
            out << r.rows.FieldAsString(9) + r.rows.FieldAsString(4);
        return std::make_pair(out.mid(0, kMaxRows), r.more);
    };
    std::vector<std::pair<QStringList, bool>> withIndex;
    for (const SeekStatement& st : searches) {
        withIndex.push_back(run(st));
        // Only the index is read to find the rows; the table only for the rows shown.
        SqliteTable plan = db->GetTable("explain query plan " + st.keysSql, st.params);
        QString steps;
        for (plan.MoveFirst(); !plan.Eof(); plan.Next())
            steps += plan.FieldAsString(3) + ";";
        // SQLite says COVERING INDEX in its plan when a step is answered from the index without
        // touching the table.
        EXPECT_TRUE(steps.contains("COVERING INDEX " + st.index)) << steps.toStdString();
        if (!st.denseKeysSql.isEmpty()) {
            SqliteTable dense = db->GetTable("explain query plan " + st.denseKeysSql, st.params);
            EXPECT_TRUE(dense.FieldAsString(3).contains("COVERING INDEX " + st.denseIndex))
                << dense.FieldAsString(3).toStdString();
        }
    }
    // The numbers are places in searches: 1 is the empty fragment, 5 the name that matches
    // nothing, 6 the month of May 2010. They guard against a comparison of empty lists, so keep
    // them in step with that list.
    EXPECT_EQ(withIndex[1].first.size(), kMaxRows);
    EXPECT_TRUE(withIndex[1].second);
    EXPECT_FALSE(withIndex[0].first.isEmpty());
    EXPECT_FALSE(withIndex[6].first.isEmpty());
    EXPECT_TRUE(withIndex[5].first.isEmpty());
    // SQLite refuses a statement whose indexed by names an index that is gone, so fetchRows now
    // has to reach the same rows, order and more flag by another way.
    db->ExecSQL("drop index IDXS200x150");
    db->ExecSQL("drop index IDXT200x150");
    for (size_t i = 0; i < searches.size(); ++i)
        EXPECT_EQ(run(searches[i]), withIndex[i]) << i;
}

TEST_F(CatalogSeek, ASearchOnItsOwnConnectionLetsTheWindowAnswerAndEscStopsItWithTheViewUnchanged) {
    for (int i = 0; i < 5; ++i)
        addRow(folderA, QString("p%1.jpg").arg(i), at(2015, 1, 1));
    const QString file = tmp.filePath("VurErev01.db");
    // Another program holds the catalog for a moment: the search waits on its own thread meanwhile.
    auto other = std::make_unique<SqliteDb>(file);
    // The lock can be granted because addRow has committed. It is held until the progress callback
    // closes this connection, so the search cannot finish without calling back.
    other->ExecSQL("BEGIN EXCLUSIVE");
    // Returning true lets the search go on. It may be called repeatedly, hence the test before the
    // reset.
    host->onSeekProgress = [&] {
        if (other) other.reset(); // lets go
        return true;
    };
    SeekOutcome out = runSeek(byName(200, 150, "p"), *MyList, state, *host, file);
    EXPECT_TRUE(out.error.isEmpty()) << out.error.toStdString();
    EXPECT_FALSE(out.stopped);
    EXPECT_EQ(out.shown, 5);
    EXPECT_GE(host->seekCalls, 1);
    EXPECT_TRUE(db->IsTransactionOpen());

    // Esc while it runs: nothing of it is shown, and the worker and the window are put back.
    db->Commit();
    addRow(folderB, "q.jpg", at(2015, 1, 1));
    other = std::make_unique<SqliteDb>(file);
    other->ExecSQL("BEGIN EXCLUSIVE");
    // The lock is let go in the same call that asks to stop, so the search may still be able to
    // find q.jpg; its result must be dropped all the same.
    host->onSeekProgress = [&] {
        other.reset();
        return false;
    };
    out = runSeek(byName(200, 150, "q"), *MyList, state, *host, file);
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.shown, 0);
    // These are the five tiles of the first search, still in place.
    EXPECT_EQ(MyList->Count, 5);
    EXPECT_EQ(MyList->ImageList[0]->ShortName, "p0.jpg");
    EXPECT_TRUE(db->IsTransactionOpen());
    EXPECT_FALSE(host->paused);
    EXPECT_FALSE(host->busy);
}

// Two latches fix the order: the search thread signals ended and waits, the test calls stop, then
// pressed lets the thread finish. Both are declared before run and so outlive it, as its thread
// uses them by reference.
TEST_F(CatalogSeek, EscJustAsTheSearchLetsGoOfItsConnectionDoesNotReachIt) {
    for (int i = 0; i < 3; ++i)
        addRow(folderA, QString("p%1.jpg").arg(i), at(2015, 1, 1));
    // The search's thread is held where it has closed its connection and not yet said it has ended; Esc comes
    // exactly then.
    std::latch ended(1), pressed(1);
    SeekRun run(tmp.filePath("VurErev01.db"), byName(200, 150, "p"), [&] {
        ended.count_down();
        pressed.wait();
    });
    ended.wait();
    run.stop();
    pressed.count_down();
    while (!run.wait(100)) {
    }
    // It had found its rows before the key: they are there to show (the caller decides to drop them).
    EXPECT_EQ(run.take().rows.Count(), 3);
}

TEST_F(CatalogSeek, AWideDateRangeReadsTheNameIndexAndFindsWhatTheWholeStatementFinds) {
    // Also creates the size table and the folder entry that the bulk insert below refers to as
    // folder 1.
    addRow(folderA, "first.jpg", at(2015, 1, 1));
    // Time offsets reach at most 299,999 * 64 = 19,199,936 packed units, under 293 days of 65,536
    // each. A year spans 512 such day steps, so the rows stay within 2012 and inside the range
    // searched.
    db->BeginTransaction();
    // More rows in the range than a sort of them all should take: names and times that do not follow each
    // other.
    db->ExecSQL(QString("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                        "insert into QOR200x150 select %2 + (i * 7919 % 300000) * 64, 30000, 32, "
                        "'n' || (i * 104729 % 99991) || '.jpg', 1, 640, 480, x'FFD8FFD9', 1, i, '' from n")
                    .arg(kDense + 1000)
                    .arg(packDosDateTime(at(2012, 1, 1))));
    db->Commit();
    const SeekStatement wide = byDate(200, 150, at(2010, 1, 1), at(2020, 1, 1));
    // Makes sure the range really holds enough rows to count as dense; otherwise the test would
    // pass without trying that case.
    EXPECT_GE(db->GetTable(wide.countSql, wide.params).FieldAsInteger(0), kDense);
    const auto run = [&] {
        SeekRows r = fetchRows(*db, wide);
        QStringList out;
        // ROWID with the name identifies the exact row, so a different choice among equal names
        // would show.
        for (r.rows.MoveFirst(); !r.rows.Eof(); r.rows.Next())
            out << r.rows.FieldAsString(0) + r.rows.FieldAsString(4);
        return std::make_pair(out.mid(0, kMaxRows), r.more);
    };
    const auto withIndex = run();
    EXPECT_EQ(withIndex.first.size(), kMaxRows);
    EXPECT_TRUE(withIndex.second);
    // Without this index the rows must come from another statement, and the first 2000 and the
    // more flag have to be the same.
    db->ExecSQL("drop index IDXT200x150");
    EXPECT_EQ(run(), withIndex);
}
