#include "support/CatalogFixture.h"
#include "support/TestSupport.h"

#include "listing/TreeListing.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

using namespace folderscan;
using testsupport::writeBytes;

namespace {

void writeSized(const QString& path, qint64 size) {
    writeBytes(path, QByteArray(size, 'x'));
}

// A real JPEG of w x h padded past the size limit, so it gets a row and a thumbnail.
QString mkdir(const QString& path) {
    QDir().mkpath(path);
    return path.endsWith('/') ? path : path + '/';
}

// The sub-folders of `folder` in the order the file system gives them.
QStringList subFolders(const QString& folder) {
    QStringList out;
    for (const DirEntry& e : FolderReader(folder).read(TMyList::Capacity, true))
        if (e.isFolder) out << e.name;
    return out;
}

class TreeListing : public CatalogFixture {
protected:
    treelisting::ListingResult list(const QString& path) {
        return treelisting::getallfile(path, *MyList, *AllList, state, *host, options);
    }
    QStringList shown() const {
        QStringList out;
        for (int i = 0; i < MyList->Count; ++i)
            out << MyList->ImageList[i]->FileName.mid(pics.size());
        return out;
    }
    qint64 folderId(const QString& folder) {
        SqliteTable t = db->GetTable("select ROWID from PathSum where Path = ?", {folder});
        return t.Count() ? t.FieldAsInteger(0) : -1;
    }
    treelisting::ListingOptions options{{}, 0};
};

} // namespace

TEST_F(TreeListing, SubFoldersFirstThenTheFoldersOwnPicturesByName) {
    writeSized(pics + "a2.jpg", 21000);
    writeSized(pics + "a1.jpg", 21000);
    writeSized(pics + "notes.txt", 21000);
    const QString b = mkdir(pics + "B");
    writeSized(b + "b1.png", 21000);
    const QString c = mkdir(b + "C");
    writeSized(c + "z.gif", 100);
    writeSized(c + "Y.gif", 100);
    const auto r = list(pics);
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_EQ(r.folders, 3);
    EXPECT_EQ(shown(), QStringList({"B/C/Y.gif", "B/C/z.gif", "B/b1.png", "a1.jpg", "a2.jpg"}));
    EXPECT_EQ(state.FileCount, 5);
    EXPECT_EQ(state.TotalSize, 3 * 21000 + 200);
    EXPECT_EQ(state.MaxView, 5);
    EXPECT_EQ(host->shownFiles, 5);
    EXPECT_EQ(host->gaugeMax, 5);
    EXPECT_EQ(MyList->Path, pics);
    EXPECT_EQ(MyList->Index, 0);
    EXPECT_EQ(MyList->MaxSelect, 0);
    for (int i = 0; i < MyList->Count; ++i) {
        EXPECT_EQ(MyList->ImageList[i]->ListIndex, i);
        EXPECT_TRUE(MyList->ImageList[i]->Visible());
    }
    // Each folder its own row and its own positions.
    const qint64 idA = folderId(pics), idB = folderId(b), idC = folderId(c);
    EXPECT_GT(idA, 0);
    EXPECT_GT(idB, 0);
    EXPECT_GT(idC, 0);
    const qint64 expectedIds[] = {idC, idC, idB, idA, idA};
    const int expectedPos[] = {0, 1, 0, 0, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(MyList->ImageList[i]->TableID, expectedIds[i]) << i;
        EXPECT_EQ(MyList->ImageList[i]->PicIndex, expectedPos[i]) << i;
        EXPECT_EQ(MyList->ImageList[i]->TableName, "QOR200x150");
    }
    EXPECT_EQ(count(QString("select NameIdx from QOR200x150 where tableID=%1 and name='a2.jpg'").arg(idA)),
              1);
    EXPECT_EQ(count(QString("select count(*) from QOR200x150 where tableID=%1").arg(idC)), 0); // small ones
    // The window was busy with the grid hidden and the worker paused, and all is back; a transaction is open.
    EXPECT_EQ(host->pauses, 1);
    EXPECT_FALSE(host->paused);
    EXPECT_EQ(host->busyCalls, 2);
    EXPECT_FALSE(host->busy);
    EXPECT_TRUE(db->IsTransactionOpen());
}

TEST_F(TreeListing, FolderWithoutPicturesGetsNoRowButItsSubFoldersAreListed) {
    const QString sub = mkdir(pics + "sub");
    for (const char* n : {"x.jpg", "y.jpg", "z.jpg"})
        writeSized(sub + n, 100);
    list(pics);
    EXPECT_EQ(MyList->Count, 3);
    EXPECT_EQ(folderId(pics), -1);
    EXPECT_GT(folderId(sub), 0);
}

TEST_F(TreeListing, ThumbnailsGoBackIntoTheirOwnFoldersRowsAndTheSecondListingWritesNothing) {
    // The same name in two folders, pictures of different sizes: each row must get its own.
    const QString b = mkdir(pics + "B");
    testsupport::writeBigJpeg(pics + "same.jpg", 300, 200);
    testsupport::writeBigJpeg(b + "same.jpg", 120, 240);
    testsupport::writeBigJpeg(b + "other.jpg", 90, 60);
    list(pics);
    fillAll();
    catalogsql::commitAll(*db);
    const qint64 idA = folderId(pics), idB = folderId(b);
    EXPECT_EQ(count(QString("select width from QOR200x150 where tableID=%1 and name='same.jpg'").arg(idA)),
              300);
    EXPECT_EQ(count(QString("select width from QOR200x150 where tableID=%1 and name='same.jpg'").arg(idB)),
              120);
    EXPECT_EQ(count("select count(*) from QOR200x150 where idx=1"), 3);

    const auto again = list(pics);
    EXPECT_TRUE(again.merged.changedNothing());
    EXPECT_EQ(again.merged.fromCache, 3);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_EQ(MyList->ImageList[i]->IndexFrom, 1);
}

TEST_F(TreeListing, OldViewIsFreedAndTheListingsTilesBecomeThePool) {
    for (int i = 0; i < 6; ++i)
        writeSized(pics + QString("p%1.jpg").arg(i), 100);
    scanFolder(pics);
    ASSERT_EQ(state.MaxView, 6);
    const QString small = mkdir(tmp.filePath("small"));
    writeSized(small + "one.jpg", 100);
    list(small);
    EXPECT_EQ(MyList->Count, 1);
    EXPECT_EQ(state.MaxView, 1);
    for (int i = 1; i < TMyList::Capacity; ++i)
        ASSERT_EQ(MyList->ImageList[i], nullptr);
    // A scan afterwards reuses it and makes what it needs more.
    scanFolder(pics);
    EXPECT_EQ(MyList->Count, 6);
    EXPECT_EQ(state.MaxView, 6);
}

TEST_F(TreeListing, AtMost2000InAllAndFoldersReachedAfterwardsAreNotTouched) {
    const QString mid = mkdir(pics + "mid");
    mkdir(mid + "s1");
    mkdir(mid + "s2");
    const QStringList order = subFolders(mid);
    ASSERT_EQ(order.size(), 2);
    const QString first = mid + order[0] + '/', second = mid + order[1] + '/';
    for (int i = 0; i < 1990; ++i)
        writeSized(first + QString("f%1.jpg").arg(i, 4, 10, QChar('0')), 100);
    for (int i = 0; i < 5; ++i)
        writeSized(second + QString("s%1.jpg").arg(i), 100);
    for (int i = 0; i < 20; ++i)
        writeSized(mid + QString("m%1.jpg").arg(i, 2, 10, QChar('0')), 21000);
    writeSized(pics + "top.jpg", 21000);
    // The first sub-folder leaves room for 10 more; the second fits; mid is still being read when the list
    // is full, so it is merged in full and only its first 5 tiles are shown; the top folder is merged too.
    EXPECT_TRUE(list(pics).full);
    EXPECT_EQ(MyList->Count, 2000);
    EXPECT_EQ(state.MaxView, 2000);
    EXPECT_EQ(MyList->ImageList[1990]->ShortName, "s0.jpg");
    EXPECT_EQ(MyList->ImageList[1995]->ShortName, "m00.jpg");
    EXPECT_EQ(MyList->ImageList[1999]->ShortName, "m04.jpg");
    EXPECT_EQ(count(QString("select count(*) from QOR200x150 where tableID=%1").arg(folderId(mid))), 20);
    EXPECT_GT(folderId(pics), 0);

    // A folder reached when the list is already full is neither read nor merged.
    const QString late = mkdir(tmp.filePath("late"));
    mkdir(late + "full");
    mkdir(late + "after");
    const QStringList lateOrder = subFolders(late);
    const QString fill = late + lateOrder[0] + '/', skipped = late + lateOrder[1] + '/';
    for (int i = 0; i < 2000; ++i)
        writeSized(fill + QString("f%1.jpg").arg(i, 4, 10, QChar('0')), 100);
    writeSized(skipped + "never.jpg", 21000);
    EXPECT_TRUE(list(late).full);
    EXPECT_EQ(MyList->Count, 2000);
    EXPECT_EQ(folderId(skipped), -1);
    // Exactly 2000 with nothing left over is no cut.
    QDir(skipped).removeRecursively();
    EXPECT_FALSE(list(late).full);
}

TEST_F(TreeListing, AtMost2000PicturesOfOneFolder) {
    for (int i = 0; i < 2500; ++i)
        writeSized(pics + QString("p%1.jpg").arg(i, 4, 10, QChar('0')), 100);
    EXPECT_TRUE(list(pics).full);
    EXPECT_EQ(MyList->Count, 2000);
    for (int i = 1; i < MyList->Count; ++i)
        ASSERT_TRUE(nameLess(MyList->ImageList[i - 1]->ShortName, MyList->ImageList[i]->ShortName));
}

TEST_F(TreeListing, LinksAreFollowedButNoFolderIsListedTwice) {
    const QString a = mkdir(pics + "a");
    writeSized(a + "in-a.jpg", 100);
    writeSized(pics + "top.jpg", 100);
    ASSERT_TRUE(QFile::link(pics, a + "back-to-top")); // a loop
    ASSERT_TRUE(QFile::link(a, pics + "a-again"));     // the same folder twice
    const QString outside = mkdir(tmp.filePath("outside"));
    writeSized(outside + "out.jpg", 100);
    ASSERT_TRUE(QFile::link(tmp.filePath("outside"), pics + "linked"));
    ASSERT_TRUE(QFile::link(tmp.filePath("nowhere"), pics + "dangling"));
    const auto r = list(pics);
    EXPECT_EQ(r.folders, 3);
    QStringList names;
    for (int i = 0; i < MyList->Count; ++i)
        names << MyList->ImageList[i]->ShortName;
    names.sort();
    EXPECT_EQ(names, QStringList({"in-a.jpg", "out.jpg", "top.jpg"}));
    EXPECT_EQ(shown().last(), "top.jpg");
    // A folder reached through a link is stored and shown under its real path: one set of rows.
    QStringList files;
    for (int i = 0; i < MyList->Count; ++i)
        files << MyList->ImageList[i]->FileName;
    EXPECT_TRUE(files.contains(outside + "out.jpg")) << files.join(' ').toStdString();
    EXPECT_TRUE(files.contains(a + "in-a.jpg")) << files.join(' ').toStdString();
    EXPECT_GE(folderId(outside), 0);
    EXPECT_EQ(folderId(pics + "linked/"), -1);
    EXPECT_EQ(folderId(pics + "a-again/"), -1);
}

TEST_F(TreeListing, ALinkToAnAncestorIsNotFollowed) {
    writeSized(pics + "top.jpg", 100);
    const QString elsewhere = mkdir(tmp.filePath("elsewhere"));
    writeSized(elsewhere + "far.jpg", 100);
    // Both lead above the listed folder: to its parent and to the root of the disk.
    ASSERT_TRUE(QFile::link(tmp.path(), pics + "up"));
    ASSERT_TRUE(QFile::link("/", pics + "root"));
    QStringList opened;
    options.openFolder = [&](const QByteArray& path) {
        opened << QString::fromUtf8(path);
        return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    const auto r = list(pics);
    EXPECT_EQ(shown(), QStringList{"top.jpg"});
    EXPECT_EQ(r.folders, 1);
    EXPECT_EQ(opened.size(), 3)
        << opened.join(' ').toStdString(); // the folder, and each link once to see where
}

TEST_F(TreeListing, AFoldersOwnTilesAreMadeOnlyAfterItsSubFolders) {
    const QString d1 = mkdir(pics + "d1"), d2 = mkdir(d1 + "d2");
    for (const QString& folder : {pics, d1, d2})
        for (int i = 0; i < 30; ++i)
            writeSized(folder + QString("p%1.jpg").arg(i), 100);
    int atStart = -1, atDeepest = -1;
    options.openFolder = [&](const QByteArray& path) {
        if (atStart < 0) atStart = TMyImage::liveCount();
        if (path.endsWith("/d2/")) atDeepest = TMyImage::liveCount();
        return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    list(pics);
    EXPECT_EQ(MyList->Count, 90);
    // On the way down no folder's tiles are held yet: nested folders of 2000 pictures each would hold them
    // all at once before the list had one.
    EXPECT_EQ(atDeepest, atStart);
}

TEST_F(TreeListing, UnreadableFoldersAreSkipped) {
    const QString bad = mkdir(pics + "bad");
    writeSized(bad + "hidden-from-us.jpg", 100);
    mkdir(bad + "below");
    writeSized(bad + "below/deeper.jpg", 100);
    const QString good = mkdir(pics + "good");
    writeSized(good + "fine.jpg", 100);
    // Refused the way an unreadable folder is, also for a test run as root.
    const QByteArray refused = QFile::encodeName(pics + "bad/");
    options.openFolder = [refused](const QByteArray& path) {
        if (path == refused) {
            errno = EACCES;
            return -1;
        }
        return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    const auto r = list(pics);
    EXPECT_EQ(r.unreadable, 1);
    EXPECT_TRUE(r.error.isEmpty());
    ASSERT_EQ(MyList->Count, 1);
    EXPECT_EQ(MyList->ImageList[0]->ShortName, "fine.jpg");
    EXPECT_EQ(folderId(bad), -1);
}

TEST_F(TreeListing, UnreadableByPermissions) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder; the injected refusal above covers this";
    const QString bad = mkdir(pics + "bad");
    writeSized(bad + "x.jpg", 100);
    writeSized(pics + "y.jpg", 100);
    ASSERT_TRUE(QFile::setPermissions(bad, QFileDevice::Permissions()));
    const auto r = list(pics);
    QFile::setPermissions(bad, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(r.unreadable, 1);
    ASSERT_EQ(MyList->Count, 1);
    EXPECT_EQ(MyList->ImageList[0]->ShortName, "y.jpg");
}

TEST_F(TreeListing, DeepNestingAndAwkwardNames) {
    QString folder = pics;
    const QStringList awkward{"it's", "50%", "a_b", QString::fromUtf8("照片")};
    for (int depth = 0; depth < 30; ++depth) {
        folder = mkdir(folder + awkward[depth % awkward.size()] + QString::number(depth));
        writeSized(folder + awkward[depth % awkward.size()] + ".jpg", 21000);
    }
    const auto r = list(pics);
    EXPECT_EQ(r.folders, 31);
    ASSERT_EQ(MyList->Count, 30);
    // Post-order: the deepest folder first.
    EXPECT_EQ(MyList->ImageList[0]->FilePath, folder);
    EXPECT_EQ(count("select count(*) from PathSum"), 30);
    EXPECT_EQ(count("select count(*) from QOR200x150"), 30);
    EXPECT_TRUE(list(pics).merged.changedNothing());
}

TEST_F(TreeListing, FoldersDeeperThanAPathMayReachAreCountedAsUnreadable) {
    // Made one level at a time relative to the last: the full path soon passes what the system allows.
    const QString name(200, QChar('d'));
    int fd = ::open(QFile::encodeName(pics).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    QString path = pics;
    int levels = 0;
    for (; QFile::encodeName(path).size() <= PATH_MAX + 400; ++levels) {
        ASSERT_EQ(::mkdirat(fd, QFile::encodeName(name).constData(), 0755), 0);
        const int next = ::openat(fd, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        path += name + '/';
        const int file = ::openat(fd, "p.jpg", O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, QByteArray(100, 'x').constData(), 100), 100);
        ::close(file);
    }
    ::close(fd);
    const auto r = list(pics);
    // The first folder too deep to open is counted; what lies below it cannot be reached at all.
    EXPECT_EQ(r.unreadable, 1);
    EXPECT_LT(r.folders, levels + 1);
    EXPECT_EQ(MyList->Count, r.folders - 1); // one picture in each folder below the top that could be read
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_LE(QFile::encodeName(MyList->ImageList[i]->FileName).size(), PATH_MAX);
    // rm walks by relative paths; the temporary folder's own removal would stop at the limit.
    QProcess::execute("rm", {"-rf", pics + name});
}

TEST_F(TreeListing, AFolderReachedThroughALinkInsideTheTreeIsShownUnderItsOwnPath) {
    const QString real = mkdir(pics + "real");
    writeSized(real + "r.jpg", 21000);
    const QString deep = mkdir(real + "deep");
    writeSized(deep + "d.jpg", 21000);
    ASSERT_TRUE(QFile::link(real, pics + "alias"));
    const auto r = list(pics);
    QStringList folders;
    for (int i = 0; i < MyList->Count; ++i)
        folders << MyList->ImageList[i]->FilePath.mid(pics.size());
    folders.removeDuplicates();
    folders.sort();
    // Whichever of the two names came first, both folders are listed once, under the real path.
    EXPECT_EQ(folders, QStringList({"real/", "real/deep/"}));
    EXPECT_EQ(MyList->Count, 2);
}

TEST_F(TreeListing, EscKeepsTheFoldersDoneAndDropsThoseStillBeingRead) {
    mkdir(pics + "s1");
    mkdir(pics + "s2");
    const QStringList order = subFolders(pics);
    const QString done = pics + order[0] + '/', cut = pics + order[1] + '/';
    writeSized(done + "d.jpg", 21000);
    writeSized(cut + "c.jpg", 21000);
    writeSized(pics + "top1.jpg", 21000);
    writeSized(pics + "top2.jpg", 21000);
    list(pics); // every folder catalogued once
    const qint64 topRows = count("select count(*) from QOR200x150 where name like 'top%'");
    ASSERT_EQ(topRows, 2);

    // Stop when the third folder (the second sub-folder) is reached.
    std::vector<int> seen;
    host->onProgress = [&](int folders, int) {
        seen.push_back(folders);
        return folders < 3;
    };
    const auto r = list(pics);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(seen, std::vector<int>({1, 2, 3}));
    ASSERT_EQ(MyList->Count, 1);
    EXPECT_EQ(MyList->ImageList[0]->FileName, done + "d.jpg");
    // The top folder was cut short: its rows are not merged away.
    EXPECT_EQ(count("select count(*) from QOR200x150 where name like 'top%'"), topRows);
    EXPECT_FALSE(host->busy);
    EXPECT_FALSE(host->paused);
    EXPECT_TRUE(db->IsTransactionOpen());
}

TEST_F(TreeListing, CatalogErrorEndsTheWalkKeepsWhatWasDoneAndPutsTheWindowBack) {
    mkdir(pics + "s1");
    mkdir(pics + "s2");
    const QStringList order = subFolders(pics);
    const QString done = pics + order[0] + '/', failing = pics + order[1] + '/';
    writeSized(done + "d.jpg", 21000);
    writeSized(failing + "f.jpg", 21000);
    writeSized(pics + "top.jpg", 21000);
    db->ExecSQL(QString("create trigger refuse before insert on PathSum when NEW.Path = '%1' "
                        "begin select raise(abort, 'disk says no'); end")
                    .arg(failing));
    const auto r = list(pics);
    EXPECT_TRUE(r.error.contains("disk says no")) << r.error.toStdString();
    ASSERT_EQ(MyList->Count, 1);
    EXPECT_EQ(MyList->ImageList[0]->FileName, done + "d.jpg");
    EXPECT_EQ(host->shownFiles, 1);
    EXPECT_FALSE(host->busy);
    EXPECT_FALSE(host->paused);
    EXPECT_TRUE(db->IsTransactionOpen());
    EXPECT_EQ(folderId(failing), -1);
}

TEST_F(TreeListing, BlankPathListsNothing) {
    writeSized(pics + "a.jpg", 100);
    const auto r = list("  \t");
    EXPECT_EQ(r.folders, 0);
    EXPECT_EQ(MyList->Count, 0);
    EXPECT_FALSE(host->busy);
}
