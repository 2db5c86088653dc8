/*
 * Runs the folder scan on real temporary files and a real SQLite catalog, then compares three
 * results: the tiles in MyList, the rows of the thumbnail table, and the counters kept in `state`
 * and `host`. Most tests write files, call scanFolder to merge the names with the stored rows,
 * then call fillAll to make thumbnails and store them. A further scan then shows what the catalog
 * remembered. The order matters, because a scan alone leaves new rows without a thumbnail. The
 * failure tests add SQL triggers or a second connection to check that a broken merge leaves the
 * earlier rows as they were.
 */
#include "support/CatalogFixture.h"
#include "support/TestSupport.h"

#include "catalog/CatalogSql.h"
#include "catalog/DosTime.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <utime.h>

using namespace folderscan;
using testsupport::writeBytes;
using testsupport::writePicture;

namespace {

// A file of exactly `size` bytes; the scan only looks at names, sizes and times.
void writeSized(const QString& path, qint64 size) {
    // The content is no picture, so a large file made here gets a catalog row, but fillAll cannot
    // decode it and its idx stays 0.
    writeBytes(path, QByteArray(size, 'x'));
}

// A real JPEG padded to `size` bytes (decoders ignore what follows the end marker).
void writeJpegOfSize(const QString& path, qint64 size, int w = 64, int h = 48) {
    writePicture(path, w, h);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    const qint64 missing = size - f.size();
    // Padding can only lengthen the file, so the encoded picture must not already exceed `size`. A
    // fatal assertion returns from this helper alone; the calling test carries on.
    ASSERT_GE(missing, 0);
    f.write(QByteArray(missing, '\0'));
}

void setMtime(const QString& path, time_t t) {
    struct utimbuf times {
        t, t
    };
    // Access and modification time both become the whole second `t`, which lets a test choose
    // exactly which DOS stamp the file gets.
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

// The SQL strings in the tests spell this table name out again, so a change here has to be made
// there too.
const QString kTable = QStringLiteral("QOR200x150");

} // namespace

TEST(PictureTest, ExtensionsInAnyCaseAndNothingElse) {
    const struct {
        const char* name;
        bool picture;
        // The expected extension is in upper case. Both TIFF spellings become TIF, while JPEG
        // stays distinct from JPG. For rejected names it is not compared.
        const char* ext;
    } cases[] = {
        {"a.jpg", true, "JPG"},   {"A.JPG", true, "JPG"}, {"b.JpEg", true, "JPEG"}, {"c.gif", true, "GIF"},
        {"d.bmp", true, "BMP"},   {"e.png", true, "PNG"}, {"f.tif", true, "TIF"},   {"g.tiff", true, "TIF"},
        {"h.jpe", false, ""},     {"jpg", false, ""},     {"x.jpg.txt", false, ""}, {".jpg", true, "JPG"},
        {"a.b.PNG", true, "PNG"}, {"noext", false, ""},   {"ä.Jpg", true, "JPG"},   {"G.TIFF", true, "TIF"},
        {"g.tiffx", false, ""},
    };
    for (const auto& c : cases) {
        QString ext;
        EXPECT_EQ(isPictureName(QString::fromUtf8(c.name), &ext), c.picture) << c.name;
        if (c.picture) {
            EXPECT_EQ(ext, QLatin1String(c.ext)) << c.name;
        }
    }
}

TEST(MegabytesText, WholeMebibytesRoundedDown) {
    EXPECT_EQ(megabytesText(172000000), QStringLiteral("164 MB"));
    // One byte short of a mebibyte: rounding to the nearest would give 1, so this case pins the
    // rounding down.
    EXPECT_EQ(megabytesText(1048575), QStringLiteral("0 MB"));
    // 5 x 1024 = 5120. The byte count does not fit in 32 bits, so the case also covers sizes
    // beyond that range.
    EXPECT_EQ(megabytesText(5LL * 1024 * 1024 * 1024), QStringLiteral("5120 MB"));
}

using FolderScan = CatalogFixture;

TEST_F(FolderScan, ListsPicturesWithHiddenOnesAndSkipsTheRest) {
    writeSized(pics + "a.jpg", 10);
    writeSized(pics + ".hidden.png", 10);
    writeSized(pics + "notes.txt", 10);
    // A directory with a picture's name must not be listed, so the extension alone does not
    // decide.
    QDir().mkpath(pics + "folder.jpg");
    const auto entries = listPictures(pics, 2000);
    QStringList names;
    for (const auto& e : entries)
        names << e.name;
    // Sorting first keeps the comparison independent of the order in which listPictures returns
    // the entries.
    names.sort();
    EXPECT_EQ(names, QStringList({".hidden.png", "a.jpg"}));
    for (const auto& e : entries) {
        EXPECT_EQ(e.size, 10);
        EXPECT_NE(e.time, 0);
        EXPECT_TRUE(e.attr & 0x20);
        // Bit 0x02 must be set for the dot file and clear for the other, whereas bit 0x20 is
        // expected on both.
        EXPECT_EQ(bool(e.attr & 0x02), e.name.startsWith('.'));
    }
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(listPictures(pics + "missing/", 2000).empty());
}

TEST_F(FolderScan, FirstScanInsertsRowsOnlyForLargePicturesInNameOrder) {
    writeJpegOfSize(pics + "c.jpg", 30000);
    writeJpegOfSize(pics + "b.jpg", 20480); // exactly the limit: no row
    writeJpegOfSize(pics + "a.jpg", 20481);
    const MergeStats stats = scanFolder(pics);
    EXPECT_EQ(stats.inserted, 2);
    // All three files get a tile although just two are over the 20480-byte limit; size decides
    // about the row, not about being shown.
    ASSERT_EQ(MyList->Count, 3);
    EXPECT_EQ(MyList->ImageList[0]->ShortName, "a.jpg");
    EXPECT_EQ(MyList->ImageList[2]->ShortName, "c.jpg");
    for (int i = 0; i < 3; ++i) {
        // IndexFrom is 0 because no thumbnail is stored yet; it becomes 1 once one comes from the
        // catalog.
        EXPECT_EQ(MyList->ImageList[i]->IndexFrom, 0);
        EXPECT_EQ(MyList->ImageList[i]->PicIndex, i);
        EXPECT_EQ(MyList->ImageList[i]->ListIndex, i);
        EXPECT_EQ(MyList->ImageList[i]->TableName, kTable);
    }
    EXPECT_EQ(names(kTable), QStringList({"a.jpg", "c.jpg"}));
    // NameIdx counts positions in the whole listing, including files without a row: a is 0, b
    // takes 1 without being stored, so c is 2 although it is the second row.
    EXPECT_EQ(count("select NameIdx from QOR200x150 where name='c.jpg'"), 2);
    EXPECT_EQ(count("select count(*) from PathSum"), 1);
    EXPECT_EQ(state.FileCount, 3);
    EXPECT_EQ(state.TotalSize, 30000 + 20480 + 20481);
    EXPECT_EQ(host->shownFiles, 3);
    EXPECT_EQ(host->wakes, 1);
    EXPECT_EQ(host->gaugeMax, 3);
    // The scan leaves a transaction open for the thumbnails.
    EXPECT_TRUE(db->IsTransactionOpen());
}

TEST_F(FolderScan, SecondVisitTakesThumbnailsFromTheCatalogAndWritesNothing) {
    writeJpegOfSize(pics + "big1.jpg", 25000, 400, 300);
    writeJpegOfSize(pics + "big2.jpg", 26000, 300, 400);
    // Below the row limit, so this picture has a tile but nothing in the catalog to be taken from
    // on the second visit.
    writeJpegOfSize(pics + "small.jpg", 20000);
    scanFolder(pics);
    fillAll();
    EXPECT_EQ(count("select count(*) from QOR200x150 where idx=1"), 2);
    // The row holds the dimensions of the picture itself, not those of its thumbnail.
    EXPECT_EQ(count("select width from QOR200x150 where name='big1.jpg'"), 400);
    EXPECT_EQ(count("select height from QOR200x150 where name='big1.jpg'"), 300);

    // No fillAll follows this scan, so the thumbnails checked below can only have come from the
    // catalog during the scan.
    const MergeStats again = scanFolder(pics);
    EXPECT_TRUE(again.changedNothing());
    EXPECT_EQ(again.fromCache, 2);
    EXPECT_EQ(MyList->ImageList[0]->IndexFrom, 1);
    EXPECT_EQ(MyList->ImageList[1]->IndexFrom, 1);
    EXPECT_EQ(MyList->ImageList[2]->IndexFrom, 0);
    EXPECT_EQ(MyList->ImageList[0]->PicWidth, 400);
    EXPECT_FALSE(MyList->ImageList[0]->JpgMemory.isEmpty());
}

TEST_F(FolderScan, ChangedFileIsMarkedStaleAndMadeAgain) {
    // A picture replaced by another is seen by its time or by its size: the DOS stamp has 2-second steps,
    // so a replacement within the same stamp differs only in size.
    const struct {
        const char* what;
        time_t newTime;
        qint64 newSize;
        // With 2-second steps, 1600000000 and 1600000001 share a stamp, while 1600000100 lies 50
        // steps later.
        bool sameStamp;
    } cases[] = {
        {"same size, new time", 1600000100, 25000, false},
        {"same time stamp, new size", 1600000001, 26000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeJpegOfSize(pics + "p.jpg", 25000, 64, 48);
        setMtime(pics + "p.jpg", 1600000000);
        scanFolder(pics);
        fillAll();
        ASSERT_EQ(count("select idx from QOR200x150"), 1);
        ASSERT_EQ(count("select width from QOR200x150"), 64);
        const qint64 stampBefore = count("select time from QOR200x150");
        // The replacement is 90 x 70 instead of 64 x 48, so the stored width tells which of the
        // two pictures a thumbnail was made from.
        writeJpegOfSize(pics + "p.jpg", c.newSize, 90, 70);
        setMtime(pics + "p.jpg", c.newTime);
        const MergeStats stats = scanFolder(pics);
        EXPECT_EQ(stats.marked, 1);
        EXPECT_EQ(stats.fromCache, 0);
        // A changed file keeps its row: the merge updates time and size in place and sets idx to
        // 0, and the following fill sets it back to 1.
        EXPECT_EQ(stats.inserted + stats.deleted, 0);
        EXPECT_EQ(count("select idx from QOR200x150"), 0);
        EXPECT_EQ(count("select time from QOR200x150"), MyList->ImageList[0]->Time);
        EXPECT_EQ(MyList->ImageList[0]->Time == stampBefore, c.sameStamp);
        EXPECT_EQ(count("select size from QOR200x150"), c.newSize);
        EXPECT_EQ(MyList->ImageList[0]->IndexFrom, 0);
        fillAll();
        EXPECT_EQ(count("select idx from QOR200x150"), 1);
        EXPECT_EQ(count("select width from QOR200x150"), 90); // the new picture's thumbnail
        EXPECT_EQ(count("select height from QOR200x150"), 70);
        // Removing the row lets the next case start with a fresh insert instead of comparing
        // against this case's time and size.
        db->ExecSQL("delete from QOR200x150");
    }
}

TEST_F(FolderScan, VanishedAndNewFilesAnywhereInTheOrder) {
    for (const char* n : {"b.jpg", "d.jpg", "f.jpg", "h.jpg"})
        writeSized(pics + n, 21000);
    scanFolder(pics);
    QFile::remove(pics + "b.jpg"); // first
    QFile::remove(pics + "h.jpg"); // last: deleted once every tile is placed
    writeSized(pics + "a.jpg", 21000);
    writeSized(pics + "e.jpg", 21000);
    writeSized(pics + "z.jpg", 21000);
    writeSized(pics + "c.jpg", 100); // small: a position but no row
    const MergeStats stats = scanFolder(pics);
    EXPECT_EQ(stats.deleted, 2);
    // a, e and z are inserted; c is new too, but its 100 bytes are below the limit.
    EXPECT_EQ(stats.inserted, 3);
    EXPECT_EQ(names(kTable), QStringList({"a.jpg", "d.jpg", "e.jpg", "f.jpg", "z.jpg"}));
    SqliteTable t = db->GetTable("select name, NameIdx from QOR200x150 order by NameIdx");
    const QStringList order{"a.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "z.jpg"};
    // Rows must carry positions that count c as well: a 0, d 2, e 3, f 4, z 5. Position 1 belongs
    // to c and appears in no row.
    for (t.MoveFirst(); !t.Eof(); t.Next())
        EXPECT_EQ(order.indexOf(t.FieldAsString(0)), t.FieldAsInteger(1));
    // Deletes, inserts and renumbering must leave the rows in agreement with the folder, or this
    // third scan would find something to do.
    EXPECT_TRUE(scanFolder(pics).changedNothing());
}

TEST_F(FolderScan, NamesDifferingInCaseAndAwkwardCharactersKeepTheirOwnRows) {
    // The names cover case, an SQL quote, a space, non-ASCII letters and a line break. The test
    // needs a file system that tells b.jpg from B.jpg; otherwise they would be one file.
    const QStringList files{
        "b.jpg", "B.jpg", "it's.jpg", "with space.png", QString::fromUtf8("照片.jpg"), "new\nline.jpg"};
    for (const QString& n : files)
        writeSized(pics + n, 21000);
    scanFolder(pics);
    QStringList expected = files;
    std::sort(expected.begin(), expected.end(), nameLess);
    // Pins down that nameLess puts the capital letter before the small one, so the two names never
    // compare as equal.
    EXPECT_EQ(expected.first(), "B.jpg");
    EXPECT_EQ(names(kTable), expected);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_EQ(MyList->ImageList[i]->ShortName, expected[i]);
    EXPECT_TRUE(scanFolder(pics).changedNothing());
    EXPECT_EQ(count("select count(*) from QOR200x150"), files.size());
}

TEST_F(FolderScan, FolderWithoutPicturesTouchesNoCatalog) {
    // The file is well over the row limit, so it is the name that keeps it out, not the size.
    writeSized(pics + "readme.txt", 50000);
    EXPECT_TRUE(scanFolder(pics).changedNothing());
    EXPECT_EQ(MyList->Count, 0);
    EXPECT_EQ(MyList->Path, pics);
    EXPECT_EQ(count("select count(*) from PathSum"), 0);
    // Not even the table is created when there is nothing to list.
    EXPECT_EQ(count("select count(*) from sqlite_master where name='QOR200x150'"), 0);
    EXPECT_EQ(host->wakes, 0);
    // Unlike a scan that finds pictures, this one must not leave a transaction open, since no
    // thumbnails will follow to use it.
    EXPECT_FALSE(db->IsTransactionOpen());
    // Same for a folder that vanished.
    scanFolder(pics + "gone/");
    EXPECT_EQ(MyList->Count, 0);
    EXPECT_EQ(count("select count(*) from PathSum"), 0);
}

TEST_F(FolderScan, BlankPathChangesNothing) {
    // A marker value: if it survives the scan, the blank path was turned away before the list was
    // altered.
    MyList->Path = "/before/";
    scanFolder("  \t ");
    EXPECT_EQ(MyList->Path, "/before/");
    EXPECT_EQ(host->cleared, 0);
}

TEST_F(FolderScan, ShorterViewParksSurplusTilesAndReusesThem) {
    for (int i = 0; i < 5; ++i)
        writeSized(pics + QString("p%1.jpg").arg(i), 100);
    scanFolder(pics);
    ASSERT_EQ(state.MaxView, 5);
    // Held as a set because reuse may hand the tiles out in a different order; what counts is that
    // the same five objects come back.
    const std::set<TMyImage*> pool(MyList->ImageList.begin(), MyList->ImageList.begin() + 5);
    // Gives each tile a nonzero selection, so that the reset on parking can be seen below.
    for (int i = 0; i < 5; ++i)
        MyList->ImageList[i]->SelectFlag = i + 1;
    const QString other = tmp.filePath("other/");
    QDir().mkpath(other);
    writeSized(other + "x.jpg", 100);
    writeSized(other + "y.jpg", 100);
    scanFolder(other);
    EXPECT_EQ(MyList->Count, 2);
    // MaxView does not shrink with the shorter folder: positions 2 to 4 keep their tile objects,
    // hidden and unselected, ready for the next longer one.
    EXPECT_EQ(state.MaxView, 5);
    for (int i = 2; i < 5; ++i) {
        EXPECT_FALSE(MyList->ImageList[i]->Visible());
        EXPECT_EQ(MyList->ImageList[i]->SelectFlag, 0);
    }
    scanFolder(pics);
    EXPECT_EQ(state.MaxView, 5);
    EXPECT_EQ(std::set<TMyImage*>(MyList->ImageList.begin(), MyList->ImageList.begin() + 5), pool);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(MyList->ImageList[i]->Visible());
}

TEST_F(FolderScan, ALargeFolderIsShownAPageAtATimeInNameOrderWithRowsForEveryPicture) {
    // Names written in an order the directory will not give back sorted; 2300 pictures, two pages.
    constexpr int kPictures = 2300;
    for (int i = 0; i < kPictures; ++i) {
        // 7919 shares no factor with 2300, so each n from 0 to 2299 comes up exactly once, in
        // scattered order: 0, 1019, 2038, 757 and so on.
        const int n = (i * 7919) % kPictures;
        // Picks n = 7, 507, 1007, 1507 and 2007, the names P00008 to P02008 in steps of 500. These
        // five can be decoded; the others are just large enough for a row.
        if (n % 500 == 7)
            writeJpegOfSize(pics + QString("P%1.jpg").arg(n + 1, 5, 10, QChar('0')), 25000, 40, 30);
        else
            writeSized(pics + QString("P%1.jpg").arg(n + 1, 5, 10, QChar('0')), 20481);
    }
    const MergeStats stats = scanFolder(pics);
    EXPECT_EQ(stats.inserted, kPictures);
    EXPECT_EQ(count("select count(*) from QOR200x150"), kPictures);
    EXPECT_EQ(state.listing.pageCount(), 2);
    EXPECT_EQ(state.FileCount, kPictures);
    EXPECT_EQ(host->shownFiles, kPictures);
    // The first page: the first 2000 names of the whole folder.
    ASSERT_EQ(MyList->Count, 2000);
    for (int i = 0; i < MyList->Count; ++i) {
        ASSERT_EQ(MyList->ImageList[i]->ShortName, QString("P%1.jpg").arg(i + 1, 5, 10, QChar('0'))) << i;
        EXPECT_EQ(MyList->ImageList[i]->PicIndex, i);
        EXPECT_EQ(MyList->ImageList[i]->ListIndex, i);
    }
    fillAll();

    // The second page: positions in the whole folder, its rows written back as it is filled.
    showPage(*MyList, state, *host, 1);
    ASSERT_EQ(MyList->Count, 300);
    for (int i = 0; i < MyList->Count; ++i) {
        ASSERT_EQ(MyList->ImageList[i]->ShortName, QString("P%1.jpg").arg(2001 + i, 5, 10, QChar('0')));
        // PicIndex is the position in the whole folder and ListIndex the position on the page, so
        // on the second page they differ by 2000.
        EXPECT_EQ(MyList->ImageList[i]->PicIndex, 2000 + i);
        EXPECT_EQ(MyList->ImageList[i]->ListIndex, i);
        EXPECT_TRUE(MyList->ImageList[i]->Visible());
    }
    // The gauge covers the page being filled, not the whole folder.
    EXPECT_EQ(host->gaugeMax, 300);
    fillAll();
    // Of the five real pictures only n = 2007 lies on this page, so a single row here can reach
    // idx 1.
    EXPECT_EQ(count("select count(*) from QOR200x150 where idx = 1 and NameIdx >= 2000"), 1); // P02008.jpg

    // Coming back to a page shows its stored thumbnails at once, and the folder's rows stay whole.
    showPage(*MyList, state, *host, 0);
    // Tile 7 is P00008.jpg, whose thumbnail was stored by the fill of the first page. No fill has
    // run since the page was shown again, so it came from the catalog.
    EXPECT_EQ(MyList->ImageList[7]->IndexFrom, 1);
    EXPECT_FALSE(MyList->ImageList[7]->JpgMemory.isEmpty());
    showPage(*MyList, state, *host, 1);
    EXPECT_EQ(MyList->ImageList[7]->ShortName, "P02008.jpg");
    EXPECT_EQ(MyList->ImageList[7]->IndexFrom, 1);
    EXPECT_EQ(count("select count(*) from QOR200x150"), kPictures);

    // A refresh on the second page stays there; a picture that went is still removed from the catalog.
    QFile::remove(pics + "P02300.jpg");
    // This file is on the page not being shown; its row must go all the same, because the merge
    // works on the whole folder.
    QFile::remove(pics + "P00002.jpg");
    const MergeStats again = getfile(pics, *MyList, state, *host, 1);
    EXPECT_EQ(again.deleted, 2);
    EXPECT_EQ(again.inserted, 0);
    EXPECT_EQ(count("select count(*) from QOR200x150"), kPictures - 2);
    ASSERT_EQ(MyList->Count, 298);
    // With P00002 gone, each later name moves up one place, so position 2000 now holds P02002. The
    // page keeps 2298 - 2000 = 298 pictures, and P02008 moves from tile 7 to tile 6.
    EXPECT_EQ(MyList->ImageList[0]->ShortName, "P02002.jpg");
    EXPECT_EQ(MyList->ImageList[6]->ShortName, "P02008.jpg");
    EXPECT_EQ(MyList->ImageList[6]->IndexFrom, 1);
    EXPECT_EQ(state.listing.pageOf("P00100.jpg"), 0);
    EXPECT_EQ(state.listing.pageOf("P02100.jpg"), 1);
    // A name no longer in the listing gives -1, which cannot be confused with page 0.
    EXPECT_EQ(state.listing.pageOf("P00002.jpg"), -1);
}

TEST_F(FolderScan, DamagedPicturesShowAnErrorAndKeepTheirRowsStale) {
    writeSized(pics + "broken.jpg", 30000);
    writeBytes(pics + "empty.png", QByteArray());
    writeJpegOfSize(pics + "fine.jpg", 30000);
    scanFolder(pics);
    fillAll();
    EXPECT_EQ(count("select idx from QOR200x150 where name='broken.jpg'"), 0);
    EXPECT_EQ(count("select idx from QOR200x150 where name='fine.jpg'"), 1);
    // The fill moves past the damaged and the empty file as it does past the good one, so the
    // position and the gauge both reach 3.
    EXPECT_EQ(MyList->Index, 3);
    EXPECT_EQ(host->gaugeValue, 3);
}

TEST_F(FolderScan, CatalogErrorInTheMergeRollsItBackAndNoThumbnailLandsInAnotherRow) {
    writeJpegOfSize(pics + "a.jpg", 25000, 90, 60);
    writeJpegOfSize(pics + "b.jpg", 25000, 100, 80);
    writeJpegOfSize(pics + "c.jpg", 25000, 120, 90);
    scanFolder(pics);
    fillAll();
    // Commits the thumbnails first. The scan leaves its transaction open, and the baseline has to
    // be on disk before the merge that is going to be rolled back.
    catalogsql::commitAll(*db);
    auto rows = [&] {
        QStringList out;
        // Ordering by ROWID rather than by name or position ties each line to one physical row, so
        // a thumbnail written to the wrong row shows as a changed width.
        SqliteTable t = db->GetTable("select name, NameIdx, idx, width from QOR200x150 order by ROWID");
        for (t.MoveFirst(); !t.Eof(); t.Next())
            out << QString("%1 %2 %3 %4")
                       .arg(t.FieldAsString(0))
                       .arg(t.FieldAsInteger(1))
                       .arg(t.FieldAsInteger(2))
                       .arg(t.FieldAsInteger(3));
        return out;
    };
    const QStringList before = rows();
    ASSERT_EQ(before, QStringList({"a.jpg 0 1 90", "b.jpg 1 1 100", "c.jpg 2 1 120"}));

    // The merge deletes a's row and renumbers b and c before the insert of d fails.
    QFile::remove(pics + "a.jpg");
    // The width 333 occurs in no other file here, so it would stand out if d's thumbnail landed in
    // an existing row.
    writeJpegOfSize(pics + "d.jpg", 25000, 333, 111);
    db->ExecSQL("create trigger refuse before insert on QOR200x150 when NEW.name = 'd.jpg' "
                "begin select raise(abort, 'no room'); end");
    EXPECT_THROW(scanFolder(pics), SqliteError);
    EXPECT_FALSE(db->IsTransactionOpen());
    EXPECT_EQ(rows(), before);
    // After the rollback the tiles must be cut loose from the catalog; a TableID left in place
    // would let the fill write to rows whose positions no longer match the tiles.
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_EQ(MyList->ImageList[i]->TableID, 0);
    // d is drawn from its file at position 2, which is still c's row: nothing may be written there.
    fillAll();
    catalogsql::commitAll(*db);
    EXPECT_EQ(rows(), before);
}

TEST_F(FolderScan, CatalogErrorHalfWayThroughAMergeUndoesItAndStoresNothing) {
    for (const char* name : {"b.jpg", "d.jpg", "f.jpg", "h.jpg"})
        writeJpegOfSize(pics + name, 25000);
    scanFolder(pics);
    fillAll();
    const auto snapshot = [&] {
        QStringList rows;
        SqliteTable t =
            db->GetTable("select name, NameIdx, idx, length(image) from QOR200x150 order by name");
        for (t.MoveFirst(); !t.Eof(); t.Next())
            rows << QString("%1 %2 %3 %4")
                        .arg(t.FieldAsString(0))
                        .arg(t.FieldAsInteger(1))
                        .arg(t.FieldAsInteger(2))
                        .arg(t.FieldAsInteger(3));
        return rows;
    };
    const QStringList before = snapshot();
    ASSERT_EQ(before.size(), 4);

    // New files in front move every row; the third renumbering fails.
    writeJpegOfSize(pics + "a.jpg", 25000);
    writeJpegOfSize(pics + "c.jpg", 25000);
    // With a and c added, the rows b, d, f and h are due at positions 1, 3, 4 and 5, so the
    // trigger refuses the move of h after other changes may already have been made.
    db->ExecSQL("create trigger fail before update of NameIdx on QOR200x150 when NEW.NameIdx = 5 "
                "begin select raise(abort, 'injected failure'); end");
    EXPECT_THROW(scanFolder(pics), SqliteError);
    EXPECT_FALSE(db->IsTransactionOpen());
    EXPECT_EQ(snapshot(), before); // nothing of the half merge is left
    // The listing survives the failed merge: the four old files and the two new ones all have
    // tiles.
    ASSERT_EQ(MyList->Count, 6);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_TRUE(MyList->ImageList[i]->TableName.isEmpty()) << i;
    // The tiles are still filled from their files, and none writes onto a row.
    fillAll();
    EXPECT_EQ(snapshot(), before);
    // One wake for each of the two scans: the filling is started even though the second one threw.
    EXPECT_EQ(host->wakes, 2);

    // The next scan starts clean and brings everything in line.
    db->ExecSQL("drop trigger fail");
    const MergeStats stats = scanFolder(pics);
    // Just a and c are new. The other four rows, restored by the rollback, are kept and
    // renumbered.
    EXPECT_EQ(stats.inserted, 2);
    fillAll();
    EXPECT_EQ(count("select count(*) from QOR200x150 where idx=1"), 6);
    EXPECT_EQ(names(kTable), (QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "f.jpg", "h.jpg"}));
}

TEST_F(FolderScan, AnotherProgramReadingTheCatalogForAMomentDelaysTheMergeInsteadOfFailingIt) {
    for (const char* name : {"a.jpg", "b.jpg"})
        writeJpegOfSize(pics + name, 25000);
    // Holds a read lock from before the scan until a moment into it: the merge's commit must wait for it.
    auto holdRead = [this](int ms) {
        std::promise<void> held;
        std::future<void> ready = held.get_future();
        std::thread reader([this, ms, &held] {
            SqliteDb other(db->Path());
            other.ExecSQL("BEGIN");
            // In SQLite a plain BEGIN takes no lock yet; this first read does, and the open
            // transaction keeps it until COMMIT.
            other.GetTable("select count(*) from sqlite_master");
            held.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            other.ExecSQL("COMMIT");
        });
        // Returns only once the lock is really held; without this the scan might finish before the
        // reader has started.
        ready.wait();
        return reader;
    };

    std::thread reader = holdRead(folderscan::kBusyWaitMs / 3);
    // The macro catches an exception and lets the test go on, so join is still reached; destroying
    // a thread that was not joined would end the whole program.
    EXPECT_NO_THROW(scanFolder(pics));
    reader.join();
    EXPECT_EQ(names(kTable), QStringList({"a.jpg", "b.jpg"}));

    // A lock held well past the wait still gives up, so a folder change is never held for long.
    writeJpegOfSize(pics + "c.jpg", 25000);
    // Assigning to `reader` is allowed because the earlier thread has been joined; over a running
    // one it would terminate the program.
    reader = holdRead(folderscan::kBusyWaitMs * 4);
    EXPECT_THROW(scanFolder(pics), SqliteError);
    reader.join();
    // The merge that gave up must leave no row for c.jpg.
    EXPECT_EQ(names(kTable), QStringList({"a.jpg", "b.jpg"}));
}
