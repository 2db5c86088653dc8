// The tree listing and the catalog search driven through the real main window.

#include "support/MainWindowFixture.h"
#include "support/TestSupport.h"

#include "app/FolderTree.h"
#include "app/ThumbGrid.h"
#include "listing/FolderScan.h"
#include "listing/frmSeek.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// The returned path ends in a slash, so callers append file names directly. Missing parents are
// made too, and a folder that already exists is no error.
QString mkdir(const QString& path) {
    QDir().mkpath(path);
    return path + '/';
}

// Names come in the order the reader yields them and are deliberately not sorted: tests that stop
// a walk halfway use this order to know which sub-folder is reached first.
QStringList subFolders(const QString& folder) {
    QStringList out;
    for (const folderscan::DirEntry& e : folderscan::FolderReader(folder).read(2000, true))
        if (e.isFolder) out << e.name;
    return out;
}

// Adds to the main window fixture what the command tests share: reading the shown names, checking
// that the window is usable again, and answering the search dialog.
class CommandsTest : public MainWindowFixture {
protected:
    // Cuts the length of pics off each full name without comparing it, so it is only meaningful
    // while all shown pictures lie under pics. With pics "/x/", "/x/B/b1.jpg" becomes "B/b1.jpg".
    QStringList shownNames() const {
        QStringList out;
        for (int i = 0; i < MyList->Count; ++i)
            out << MyList->ImageList[i]->FileName.mid(pics.size());
        return out;
    }
    // Every part of the window a command takes away is back.
    void expectWindowBack() {
        EXPECT_TRUE(window->centralWidget()->isEnabled());
        EXPECT_TRUE(window->btnGetAll->isEnabled());
        EXPECT_TRUE(window->scbMain->isVisible());
        // Override cursors form a stack, so a null pointer here means that every busy cursor set
        // was also restored.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Answers the search dialog: by name with `fragment`; then, when `message` is given, the box after it.
    void search(const QString& fragment, QString* message = nullptr) {
        bool answered = false;
        // The handler has to be registered before the button is clicked, because the click returns
        // only when the dialog has closed. For the same reason it may refer to the local flag.
        whenModal([&, fragment, message](QWidget* w) {
            auto* dlg = qobject_cast<TfrmSeek*>(w);
            ASSERT_NE(dlg, nullptr);
            // The second radio button is the search by name; at(1) depends on the order in which
            // the dialog creates its buttons.
            QTest::mouseClick(dlg->rdgFromDate->findChildren<QRadioButton*>().at(1), Qt::LeftButton);
            QTest::keyClicks(dlg->edtFileName, fragment);
            if (message)
                whenModal([message](QWidget* box) {
                    // The box is accepted whatever its type, so an unexpected dialog leaves the
                    // message empty instead of blocking the test.
                    if (auto* m = qobject_cast<QMessageBox*>(box)) *message = m->text();
                    static_cast<QDialog*>(box)->accept();
                });
            // Set before the click on OK, since that click may itself not return until the message
            // box after it is closed.
            answered = true;
            QTest::mouseClick(dlg->btnOK, Qt::LeftButton);
        });
        QTest::mouseClick(window->btnSeek, Qt::LeftButton);
        EXPECT_TRUE(answered);
    }
};

} // namespace

// The listing takes the whole tree below the current folder into one view, and the catalog gets
// rows for each folder it passed.
TEST_F(CommandsTest, ListingShowsTheTreeAndStoresEveryFoldersThumbnails) {
    writeBigJpeg(pics + "a2.jpg", 300, 200);
    writeBigJpeg(pics + "a1.jpg", 200, 300);
    const QString b = mkdir(pics + "B");
    writeBigJpeg(b + "b1.jpg", 320, 240);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    ASSERT_EQ(MyList->Count, 2);

    QTest::mouseClick(window->btnGetAll, Qt::LeftButton);
    // a2.jpg was written before a1.jpg, yet a1.jpg is expected first: the view is sorted and does
    // not follow creation order.
    EXPECT_EQ(shownNames(), QStringList({"B/b1.jpg", "a1.jpg", "a2.jpg"}));
    EXPECT_EQ(window->spl1->text(), "3 Files");
    EXPECT_EQ(window->PicPath, pics);
    EXPECT_EQ(MyList->Path, pics);
    expectWindowBack();
    ASSERT_TRUE(waitForThumbnails());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(MyList->ImageList[i]->ShowJpg, 1);
    // The window keeps a transaction open while it runs, so the rows are counted after closing,
    // when the work has been committed.
    closeWindow();
    // Two folders: pics itself and B.
    EXPECT_EQ(catalogCount("select count(*) from PathSum"), 2);
    EXPECT_EQ(catalogCount("select count(*) from QOR200x150 where idx = 1"), 3);
    // The helper returns the query's single number, here a width. 320 is the width of the picture
    // file, not that of its thumbnail.
    EXPECT_EQ(catalogCount("select width from QOR200x150 where name = 'b1.jpg'"), 320);
}

TEST_F(CommandsTest, ListingWithTheComputerSelectedDoesNothing) {
    writePicture(pics + "a.png", 40, 30);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    // The address serves as a marker: the same tile object afterwards shows that the view was not
    // rebuilt, which an equal count alone would not.
    TMyImage* before = MyList->ImageList[0];
    window->tvDriTree->setCurrentIndex(window->tvDriTree->folderModel()->computerIndex());
    // A precondition: without the computer selected, the click below would start a normal listing.
    ASSERT_EQ(window->tvDriTree->currentPath(), window->tvDriTree->rootText());
    QTest::mouseClick(window->btnGetAll, Qt::LeftButton);
    EXPECT_EQ(MyList->Count, 1);
    EXPECT_EQ(MyList->ImageList[0], before);
}

TEST_F(CommandsTest, EscStopsTheWalkAndShowsTheFoldersReadSoFar) {
    mkdir(pics + "s1");
    mkdir(pics + "s2");
    // The file system decides which sub-folder comes first, so the test asks for the order instead
    // of assuming s1 before s2.
    const QStringList order = subFolders(pics);
    ASSERT_EQ(order.size(), 2);
    writePicture(pics + order[0] + "/done.png", 40, 30);
    writePicture(pics + order[1] + "/cut.png", 40, 30);
    writePicture(pics + "top.png", 40, 30);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    // The user presses Esc while the second sub-folder is being opened.
    const QByteArray second = QFile::encodeName(pics + order[1] + '/');
    // With no interval between progress texts, the text read in the hook below does not depend on
    // the machine's speed.
    window->ListingOptions.progressEveryMs = 0;
    QString progress;
    // Takes the place of the real open for every folder of the walk. It still returns a real
    // descriptor, so the folder reading after it works as usual, and it acts only on the second
    // sub-folder's path.
    window->ListingOptions.openFolder = [this, second, &progress](const QByteArray& path) {
        if (path == second) {
            progress = window->Gauge1->text();
            // Posted, not sent: the key waits in the queue until the walk lets events run, as a
            // real key press would. The queue takes ownership of the event.
            QCoreApplication::postEvent(window,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        }
        // O_DIRECTORY makes the call fail on anything that is not a folder, and O_CLOEXEC keeps
        // the descriptor out of child processes.
        return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    QTest::mouseClick(window->btnGetAll, Qt::LeftButton);
    // cut.png is missing because its folder was being opened when Esc came. top.png is missing
    // too, although it lies in the starting folder: that folder's own pictures had not been added
    // by then.
    EXPECT_EQ(shownNames(), QStringList({order[0] + "/done.png"}));
    EXPECT_EQ(window->spl1->text(), "1 Files");
    EXPECT_TRUE(window->spl3->text().contains("Esc"));
    // Shown when the first sub-folder was reached: two folders so far.
    EXPECT_TRUE(progress.startsWith("2 个目录  ")) << progress.toStdString();
    EXPECT_TRUE(progress.endsWith("个图片  按 Esc 停止")) << progress.toStdString();
    EXPECT_FALSE(window->Gauge1->isTextVisible());
    expectWindowBack();
    EXPECT_TRUE(waitForThumbnails());

    // The next listing runs to its end: the note of the stopped one goes.
    window->ListingOptions.openFolder = nullptr; // the real open(2)
    QTest::mouseClick(window->btnGetAll, Qt::LeftButton);
    // done.png, cut.png and top.png: the stopped listing leaves nothing behind that shortens this
    // one.
    EXPECT_EQ(window->spl1->text(), "3 Files");
    EXPECT_FALSE(window->spl3->text().contains("Esc"));
}

TEST_F(CommandsTest, TheTreeKeepsTheKeyboardAcrossFolderChangesAndListings) {
    writePicture(mkdir(pics + "a") + "1.png", 40, 30);
    writePicture(mkdir(pics + "b") + "2.png", 40, 30);
    presetFolder(pics + "a");
    open();
    ASSERT_TRUE(waitForThumbnails());
    window->activateWindow();
    // A widget has keyboard focus only in an active window, so every focus check below depends on
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->tvDriTree->setFocus();
    ASSERT_TRUE(window->tvDriTree->hasFocus());
    // Down goes to the next folder, which is shown; the tree still has the keyboard, so Up goes back.
    QTest::keyClick(window->tvDriTree, Qt::Key_Down);
    // Waiting for the parked scan thread as well as the path lets the next key meet a window that
    // has settled.
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == pics + "b/" && window->GetFileThread->IsParked(); }));
    EXPECT_TRUE(window->tvDriTree->hasFocus());
    // Sent to whatever has the focus, as the keyboard would do it. If the tree had lost it, the
    // path would not change back and the wait below would fail.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == pics + "a/" && window->GetFileThread->IsParked(); }));
    EXPECT_TRUE(window->tvDriTree->hasFocus());
    // A listing disables the window too.
    QTest::mouseClick(window->btnGetAll, Qt::LeftButton);
    expectWindowBack();
    // A disabled widget loses the focus, so the window has to give it back after the listing.
    EXPECT_TRUE(window->tvDriTree->hasFocus());
}

TEST_F(CommandsTest, CatalogErrorDuringTheListingIsShownAndTheWindowComesBack) {
    mkdir(pics + "s1");
    mkdir(pics + "s2");
    const QStringList order = subFolders(pics);
    writePicture(pics + order[0] + "/done.png", 40, 30);
    writePicture(pics + order[1] + "/fails.png", 40, 30);
    writePicture(pics + "top.png", 40, 30);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    // Only the row of the second sub-folder is refused; the first is stored as usual. In SQLite,
    // raise(abort) undoes the failing statement but keeps the transaction and its earlier changes,
    // which the last check of this test relies on.
    window->sldb->ExecSQL(QString("create trigger refuse before insert on PathSum when NEW.Path = '%1' "
                                  "begin select raise(abort, 'disk says no'); end")
                              .arg(pics + order[1] + '/'));
    QString shown;
    whenModal([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) shown = box->text();
        static_cast<QDialog*>(w)->accept();
    });
    QTest::mouseClick(window->btnGetAll, Qt::LeftButton);
    EXPECT_TRUE(shown.contains("disk says no")) << shown.toStdString();
    // As after Esc, the view holds what was read before the failure, and neither fails.png nor
    // top.png.
    EXPECT_EQ(shownNames(), QStringList({order[0] + "/done.png"}));
    expectWindowBack();
    EXPECT_TRUE(waitForThumbnails());
    EXPECT_TRUE(window->sldb->IsTransactionOpen());
}

// The search reads the catalog and not the disk, so a picture whose file is gone is still found
// and its thumbnail still drawn. Only the viewer, which needs the file, comes up without an image.
TEST_F(CommandsTest, SearchByNameShowsStoredThumbnailsEvenOfDeletedFilesAndTheViewerShowsThemBroken) {
    writeBigJpeg(pics + "it's me.jpg", 300, 200);
    writeBigJpeg(pics + "other.jpg", 200, 300);
    const QString elsewhere = mkdir(data.filePath("elsewhere"));
    writeBigJpeg(elsewhere + "ITS.jpg", 100, 100);
    presetFolder(elsewhere);
    open();
    // Both folders are shown once, one after the other, so that their thumbnails are stored before
    // the search.
    ASSERT_TRUE(waitForThumbnails());
    window->tvDriTree->selectPath(pics);
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == pics && thumbnailsDone(); }));
    QFile::remove(pics + "it's me.jpg");

    // The apostrophe would end a quoted SQL string, so this also checks that the typed text
    // reaches the query as plain data. ITS.jpg has no apostrophe and does not match.
    search("it's");
    EXPECT_EQ(shownNames(), QStringList({"it's me.jpg"}));
    // Matches ITS.jpg regardless of case, but not "it's me.jpg", where the apostrophe stands
    // between t and s.
    search("its");
    ASSERT_EQ(MyList->Count, 1);
    EXPECT_EQ(MyList->ImageList[0]->FileName, elsewhere + "ITS.jpg");
    search("  ");
    // A fragment of blanks finds everything: two rows from pics, the deleted file's included, and
    // one from the other folder.
    EXPECT_EQ(window->spl1->text(), "3 Files");
    EXPECT_EQ(MyList->Path, pics); // the folder shown before
    expectWindowBack();
    // The same rows a direct query finds.
    {
        // Stored paths end in a slash, so joining path and name gives the full file name to
        // compare with the tiles. The block closes this second connection before the test goes on.
        SqliteDb direct(dataFolder() + "VurErev01.db");
        SqliteTable t = direct.GetTable("select p.Path || r.name from QOR200x150 r left join PathSum p on "
                                        "p.rowid = r.tableID where idx = 1 order by name");
        QStringList expected;
        for (t.MoveFirst(); !t.Eof(); t.Next())
            expected << t.FieldAsString(0);
        QStringList got;
        for (int i = 0; i < MyList->Count; ++i)
            got << MyList->ImageList[i]->FileName;
        EXPECT_EQ(got, expected);
    }
    ASSERT_TRUE(waitForThumbnails());
    // Only the three tiles in use are searched. If none matches, the distance is 3, which the
    // assertion below catches before the index is used.
    const int deleted = int(std::find_if(MyList->ImageList.begin(), MyList->ImageList.begin() + 3,
                                         [](TMyImage* t) { return t->ShortName == "it's me.jpg"; }) -
                            MyList->ImageList.begin());
    ASSERT_LT(deleted, 3);
    TMyImage* tile = MyList->ImageList[deleted];
    // The file no longer exists, so the width can only come from the stored row.
    EXPECT_EQ(tile->PicWidth, 300);
    // The stored thumbnail is drawn, not the damaged-file text: the box's middle is not background.
    const QImage drawn = *tile->Bmp;
    EXPECT_NE(drawn.pixel(drawn.width() / 2, drawn.height() / 2), drawn.pixel(1, 1));

    bool opened = false;
    whenModal([&](QWidget* w) {
        opened = w == Form2;
        // The viewer loads in the background; before loading has ended, an empty image would prove
        // nothing.
        EXPECT_TRUE(waitUntil([] { return !Form2->pictureLoading(); }));
        EXPECT_TRUE(Form2->Image.isNull());
        EXPECT_EQ(Form2->windowTitle(), pics + "it's me.jpg");
        Form2->close();
    });
    // The tile's bounds are turned into widget coordinates, which mouse events use; the double
    // click returns only after the viewer has closed.
    const QPoint at = window->scbMain->toWidget(tile->BoundsRect().center());
    QTest::mouseDClick(window->scbMain, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(opened);
}

TEST_F(CommandsTest, SearchThatFindsNothingSaysSoAndKeepsTheView) {
    writeBigJpeg(pics + "a.jpg", 100, 80);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    TMyImage* before = MyList->ImageList[0];
    const QString status = window->spl1->text();
    QString message;
    // Passing a message pointer makes the helper also answer the box that follows the search
    // dialog.
    search("zzz", &message);
    EXPECT_EQ(message, "没找到记录!");
    EXPECT_EQ(MyList->Count, 1);
    // The same tile object as before: a search without results must not clear or rebuild the view.
    EXPECT_EQ(MyList->ImageList[0], before);
    EXPECT_EQ(window->spl1->text(), status);
    expectWindowBack();
    EXPECT_TRUE(window->sldb->IsTransactionOpen());
}
