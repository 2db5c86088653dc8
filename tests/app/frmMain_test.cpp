/*
 * Runs the real main window against a data folder of its own and checks the view, the settings and
 * the catalog together. Most tests write pictures and sometimes an INI file, open the window, and
 * wait until the scan and thumbnail workers have finished. They close the window before reading
 * the INI file or counting rows, because closing writes the settings and commits the catalog.
 * Modal dialogs are answered by handlers registered before the step that opens them. One test
 * starts the built program as a separate process instead.
 */
#include "app/FolderTree.h"
#include "app/SingleInstance.h"
#include "app/ThumbGrid.h"
#include "app/Workers.h"
#include "app/frmMain.h"
#include "app/frmSetup.h"
#include "catalog/SqliteDb.h"
#include "core/Config.h"
#include "core/Skins.h"
#include "imaging/ImageServices.h"
#include "support/MainWindowFixture.h"
#include "support/TestSupport.h"
#include "viewer/Form2.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The tests compare this list with the file's keys in order, so a key that is added, dropped or
// moved in the settings writer has to be changed here as well. Section headers are not part of it.
const char* const kWriteOrder[] = {
    "TSYS_EXIF", "TSYS_JPGLEVEL", "TSYS_PATH",     "TSYS_LEFT",     "TSYS_TOP", "TSYS_W",   "TSYS_H",
    "TSYS_DIRW", "TSYS_SKIN",     "TSYS_HEICWEBP", "TZ_W",          "TZ_H",     "TZ_TF",    "TZ_C",
    "TZ_TP",     "TZ_JPG",        "TZ_PATH",       "TI_W",          "TI_H",     "TI_X",     "TI_Y",
    "TI_Z",      "TI_BW",         "TI_NAME",       "TI_SC",         "TI_UC",    "TI_BC",    "TI_DC",
    "TI_FT",     "TI_INDEX",      "TI_PATH",       "TS_FULLSCREEN", "TS_ZOOM",  "TS_TIMER", "TS_BC",
    "TS_SP",     "TS_SS",         "T7_W",          "T7_H",          "T7_NW",    "T7_NH",    "T7_X",
    "T7_Y",      "T7_LX",         "T7_LY",         "T7_LC",         "T7_BC",    "T7_DC",    "T7_LW",
    "CL_X0",     "CL_Y0",         "CL_X1",         "CL_Y1",         "CL_TM",    "CL_YEAR",  "CL_MONTH"};

// Takes the text before the first equals sign, so "A=b=c" gives "A". Section headers and empty
// lines have no such sign and are skipped. A file that cannot be opened records a failure and
// gives an empty list.
QStringList iniKeys(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList keys;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0) keys << QString::fromUtf8(line.left(eq)).trimmed();
    }
    return keys;
}

using MainWindowTest = MainWindowFixture;

} // namespace

TEST_F(MainWindowTest, FirstStartCreatesTheDataFolderAndWritesEveryKeyAtClose) {
    TfrmMain* w = open();
    EXPECT_EQ(w->windowTitle(), "VELDRIN 4.0.3");
    EXPECT_EQ(w->dbPath, dataFolder());
    EXPECT_TRUE(QFileInfo(dataFolder() + "VurErev01.db").isFile());
    // The settings file appears only at close, while the catalog is there from the start.
    EXPECT_FALSE(QFile::exists(dataFolder() + "Veldrin.INI"));
    EXPECT_EQ(w->size(), QSize(800, 600));
    closeWindow();
    QStringList expected;
    for (const char* k : kWriteOrder)
        expected << k;
    EXPECT_EQ(iniKeys(dataFolder() + "Veldrin.INI"), expected);
    SqliteDb db(dataFolder() + "VurErev01.db");
    SqliteTable t = db.GetTable("select name from sqlite_master order by name");
    QStringList objects;
    for (t.MoveFirst(); !t.Eof(); t.Next())
        objects << t.FieldAsString(0);
    // Only the folder table and its index exist. The tables named after a thumbnail size, such as
    // QOR200x150, are not made until there are pictures to store.
    EXPECT_EQ(objects, QStringList({"IdxPath", "PathSum"}));
}

// Three pictures are shown but only the two JPEG files get a catalog row; small.png, 40 x 30, has
// none. The second visit must therefore take exactly two from the catalog and change nothing in
// it.
TEST_F(MainWindowTest, LastFolderIsShownAgainAndItsThumbnailsAreStored) {
    writeBigJpeg(pics + "b.jpg", 640, 480);
    writeBigJpeg(pics + "a.jpg", 480, 640);
    writePicture(pics + "small.png", 40, 30);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    EXPECT_EQ(MyList->Count, 3);
    EXPECT_EQ(MyList->Path, pics);
    EXPECT_EQ(window->windowTitle(), "VELDRIN 4.0.3  -  " + QDir::cleanPath(pics));
    EXPECT_EQ(window->spl1->text(), "3 Files");
    EXPECT_EQ(window->spl2->text(), "0 MB");
    // b.jpg was written first, so this checks the sorting by name.
    EXPECT_EQ(MyList->ImageList[0]->ShortName, "a.jpg");
    closeWindow();

    SqliteDb db(dataFolder() + "VurErev01.db");
    SqliteTable rows =
        db.GetTable("select name, idx, width, height, NameIdx from QOR200x150 order by NameIdx");
    ASSERT_EQ(rows.Count(), 2);
    rows.MoveFirst();
    EXPECT_EQ(rows.FieldAsString(0), "a.jpg");
    EXPECT_EQ(rows.FieldAsInteger(1), 1);
    EXPECT_EQ(rows.FieldAsInteger(2), 480);
    EXPECT_EQ(rows.FieldAsInteger(3), 640);
    rows.Next();
    // NameIdx counts from 0 in name order: a.jpg has 0 and b.jpg 1.
    EXPECT_EQ(rows.FieldAsInteger(4), 1);
    QFile ini(dataFolder() + "Veldrin.INI");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("TI_PATH=" + pics.toUtf8()));

    // Second visit: all from the catalog.
    open();
    ASSERT_TRUE(waitForThumbnails());
    // Nothing changed on disk between the visits, so merging the folder with its stored rows must
    // not add, update or remove any.
    EXPECT_TRUE(window->lastMerge.changedNothing());
    EXPECT_EQ(window->lastMerge.fromCache, 2);
}

TEST_F(MainWindowTest, ClosingWhileThumbnailsAreMadeCommitsWhatWasMade) {
    for (int i = 0; i < 40; ++i)
        writeBigJpeg(pics + QString("p%1.jpg").arg(i, 2, 10, QChar('0')), 900, 600);
    presetFolder(pics);
    open();
    // Index tells how far the thumbnails have come. At 3 of 40 the worker is still in the middle
    // of its work when the window closes.
    ASSERT_TRUE(waitUntil([&] { return MyList->Index >= 3; }));
    closeWindow();
    // A lower bound, since the worker may finish a few more before it stops.
    EXPECT_GE(catalogCount("select count(*) from QOR200x150 where idx = 1"), 3);
    // All 40 files have a row although not all have a thumbnail: the scan enters the rows first,
    // and idx = 1 marks those whose thumbnail has been made.
    EXPECT_EQ(catalogCount("select count(*) from QOR200x150"), 40);
}

TEST_F(MainWindowTest, SettingsAreRefusedWhileAWorkerIsBusy) {
    for (int i = 0; i < 30; ++i)
        writeBigJpeg(pics + QString("p%1.jpg").arg(i), 900, 600);
    presetFolder(pics);
    open();
    // One thumbnail done and 29 to go: the worker is certainly running, but busy for long enough
    // to click the button.
    ASSERT_TRUE(waitUntil([&] { return MyList->Index >= 1; }));
    QString shown;
    whenModal([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            shown = box->text();
            EXPECT_EQ(box->windowTitle(), "VELDRIN 信息");
        }
        // Rejects whatever dialog came up. If the settings dialog opened after all, the test fails
        // on the missing text instead of waiting for somebody to close it.
        static_cast<QDialog*>(w)->reject();
    });
    window->btnConfig->click();
    EXPECT_EQ(shown, "加载图片时不能设置参数");
}

TEST_F(MainWindowTest, SkinButtonCyclesAndTracksTheSkinColours) {
    open();
    const int start = window->SkinIndex();
    QList<qint32> backgrounds;
    // There are four skins, so four clicks go once round: from 1 the index runs 2, 3, 0, 1.
    for (int i = 0; i < 4; ++i) {
        window->btnSkin->click();
        backgrounds << Config->TI_BC;
    }
    EXPECT_EQ(window->SkinIndex(), start);
    // The last click is back at the starting skin, so the last colour noted must be that skin's
    // own.
    EXPECT_EQ(backgrounds.last(), skinAt(start).cbtnshadow);
    EXPECT_EQ(Config->TI_DC, skinAt(start).cbtntext);
    // Four different values show that each click really changed the background; a button that did
    // nothing would also end at the starting index.
    EXPECT_EQ(QSet<qint32>(backgrounds.begin(), backgrounds.end()).size(), 4);
}

TEST_F(MainWindowTest, FolderPanelCollapsesAndReopensAtLeast200Wide) {
    open();
    window->resize(900, 600);
    QApplication::processEvents();
    // The panel reopens at its former width but never below 200: 150 becomes 200, while 260 stays
    // 260.
    const struct { int before, after; } cases[] = {{150, 200}, {260, 260}};
    for (const auto& c : cases) {
        window->sptLeft->setSizes({c.before, 900 - c.before});
        // Lets the splitter apply the new sizes before the button reads them.
        QApplication::processEvents();
        window->btnCloseDir->click();
        // Collapsed means a width of 1, not 0, and the same value is saved if the window closes in
        // this state.
        EXPECT_EQ(window->sptLeft->sizes().value(0), 1);
        window->btnCloseDir->click();
        EXPECT_EQ(window->sptLeft->sizes().value(0), c.after);
    }
    window->btnCloseDir->click();
    closeWindow();
    QFile ini(dataFolder() + "Veldrin.INI");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // The line break belongs to the search text: without it, a saved width such as 150 would match
    // as well.
    EXPECT_TRUE(ini.readAll().contains("TSYS_DIRW=1\n"));
}

// Twelve pictures are enough to need scrolling at 700 x 500. The steps build on each other, since
// every click and key changes the selection the next check looks at.
TEST_F(MainWindowTest, ClicksCtrlAAndWheelOnTheGrid) {
    for (int i = 0; i < 12; ++i)
        writePicture(pics + QString("p%1.png").arg(i, 2, 10, QChar('0')), 60, 40);
    presetFolder(pics);
    open();
    window->resize(700, 500);
    ASSERT_TRUE(waitForThumbnails());
    QApplication::processEvents();
    QWidget* grid = window->findChild<QWidget*>("scbMain");
    ASSERT_NE(grid, nullptr);
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // SelectFlag is the position in the order of selection, not just a yes or no: the first tile
    // picked has 1, the next one added with Ctrl has 2, and 0 means not selected.
    EXPECT_EQ(MyList->ImageList[0]->SelectFlag, 1);
    EXPECT_EQ(window->spl3->text(), "p00.png");
    EXPECT_EQ(window->spl4->text(), "60X40");
    // A tile is 208 wide by default, so x = 230 lies beyond the first tile and hits the second.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ControlModifier, QPoint(230, 20));
    EXPECT_EQ(MyList->ImageList[1]->SelectFlag, 2);
    QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_GT(MyList->ImageList[i]->SelectFlag, 0);
    // Ctrl+A numbers the tiles as well, so the last of twelve has 12, and the status bar names
    // that last one.
    EXPECT_EQ(MyList->ImageList[11]->SelectFlag, 12);
    EXPECT_EQ(window->spl3->text(), "p11.png");
    QScrollBar* bar = window->sbarMainV;
    // With a shorter range the bar would stop at its end and the step of 50 could not be measured.
    ASSERT_GT(bar->maximum(), 50);
    // A delta of -120 is one notch of an ordinary wheel turned towards the user.
    QWheelEvent down(QPointF(50, 50), grid->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid, &down);
    EXPECT_EQ(bar->value(), 50);
    bool workWhileOpen = false;
    whenModal([&](QWidget* w) {
        // Form2 exists for longer than one viewing, so Work has to be true while the viewer is
        // open and false again after it has closed.
        workWhileOpen = w == Form2 && Form2->Work;
        w->close();
    });
    QTest::mouseDClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(workWhileOpen);
    EXPECT_FALSE(Form2->Work);
}

// An ordinary file stands where the data folder's parent should be, so the folder cannot be made.
// Unlike missing permissions, this also fails for root.
TEST_F(MainWindowTest, UnusableDataFolderStopsStartUpWithAClearError) {
    QFile blocker(data.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_DATA_HOME", data.filePath("blocked").toUtf8());
    // Built here and not through open(), because Startup is expected to fail and its message has
    // to be read.
    auto* w = new TfrmMain;
    QString error;
    EXPECT_FALSE(w->Startup(&error));
    EXPECT_TRUE(error.contains(data.filePath("blocked") + "/Veldrin/")) << error.toStdString();
    delete w;
}

TEST_F(MainWindowTest, CatalogThatIsAFolderStopsStartUpNamingIt) {
    // The data folder itself is fine this time; only the catalog's name is taken by a folder.
    // SQLite cannot open that, and the message has to name the file and not just its folder.
    QDir().mkpath(dataFolder() + "VurErev01.db");
    auto* w = new TfrmMain;
    QString error;
    EXPECT_FALSE(w->Startup(&error));
    EXPECT_TRUE(error.contains(dataFolder() + "VurErev01.db")) << error.toStdString();
    delete w;
}

#ifdef VELDRIN_EXE
// Two full runs of the program: the first writes its files on SIGTERM, the second must leave the
// settings byte for byte as they were.
TEST(ProgramProcess, SigtermClosesNormallyAndASecondStartChangesNothing) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables point into the temporary folder, so neither run touches the user's own data.
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    // The offscreen platform lets the program run on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString folder = home.path() + "/.local/share/Veldrin/";
    auto runOnce = [&] {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(VELDRIN_EXE, {});
        EXPECT_TRUE(p.waitForStarted());
        // The socket is made by this run (the catalog may be left from the last one): the program is past
        // its start, signal handling included, even on a loaded machine.
        EXPECT_TRUE(waitUntil(
            [&] {
                return QFile::exists(folder + "VurErev01.db") &&
                       QFile::exists(SingleInstance::socketPathFor(folder));
            },
            30000));
        QThread::msleep(500);
        p.terminate(); // SIGTERM
        EXPECT_TRUE(p.waitForFinished(30000));
        // A process killed by the signal itself would count as crashed. A normal exit with code 0
        // shows that the signal led to an ordinary close, which the settings file read below
        // depends on.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
    };
    runOnce();
    QFile ini(folder + "Veldrin.INI");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray first = ini.readAll();
    ini.close();
    QStringList expected;
    for (const char* k : kWriteOrder)
        expected << k;
    EXPECT_EQ(iniKeys(folder + "Veldrin.INI"), expected);
    // The caption height is a setting the program reads but must not write.
    EXPECT_FALSE(first.contains("TI_FONTH"));
    runOnce();
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // Any value that changes a little when it is read and written again, such as a window size
    // that grows with each start, would show up here.
    EXPECT_EQ(ini.readAll(), first);
}
#endif

TEST_F(MainWindowTest, SettingsOkRebuildsTheViewAtTheNewSize) {
    writeBigJpeg(pics + "a.jpg", 640, 480);
    writePicture(pics + "b.png", 90, 60);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    TMyImage* before = MyList->ImageList[0];
    // The width of 200 plus 8 for the border on both sides.
    EXPECT_EQ(before->Width(), 208);
    // Registered before the click on the settings button, which returns only after the dialog has
    // closed.
    whenModal([](QWidget* w) {
        auto* setup = qobject_cast<TfrmSetup*>(w);
        ASSERT_NE(setup, nullptr);
        setup->setSizeItem(0); // 90 x 120
        setup->setInfoItem(2);
        setup->btnOK->click();
    });
    window->btnConfig->click();
    EXPECT_EQ(Config->TI_W, 120);
    EXPECT_EQ(Config->TI_H, 90);
    // The new width of 128, which is 120 plus 8, tells rebuilt tiles from the old ones of 208.
    // Both workers must be parked too, or the window would close before the new thumbnails are
    // stored.
    ASSERT_TRUE(waitUntil([&] {
        return MyList->Count == 2 && MyList->ImageList[0]->Width() == 128 && MyList->Index >= 2 &&
               window->MyThread->IsParked() && window->GetFileThread->IsParked();
    }));
    EXPECT_EQ(MyList->ImageList[0]->Height(), 90 + 8 + Config->TI_FONTH);
    closeWindow();
    // Only a.jpg counts: b.png is 90 x 60 and gets no stored thumbnail at this size.
    EXPECT_EQ(catalogCount("select count(*) from QOR120x90 where idx = 1"), 1);
    // Changing the size keeps the rows of the old one, so going back to it need not make them
    // again.
    EXPECT_EQ(catalogCount("select count(*) from QOR200x150 where idx = 1"), 1);
}

TEST_F(MainWindowTest, ConfiguredSkinIndexIsTakenModuloFour) {
    // 7 leaves a remainder of 3, and 4 gives 0. A negative value does not wrap round to the last
    // skin: -1 gives skin 0.
    const struct { int configured, active; } cases[] = {{7, 3}, {-1, 0}, {2, 2}, {4, 0}};
    for (const auto& c : cases) {
        writeIni("[SYSTEM]\nTSYS_SKIN=" + QByteArray::number(c.configured) + "\n");
        open();
        EXPECT_EQ(window->SkinIndex(), c.active) << c.configured;
        EXPECT_EQ(Config->TI_BC, skinAt(c.active).cbtnshadow);
        EXPECT_EQ(Config->TI_DC, skinAt(c.active).cbtntext);
        closeWindow();
    }
}

TEST_F(MainWindowTest, ChoosingTheComputerResetsTheCaptionButKeepsTheView) {
    writePicture(pics + "a.png", 30, 30);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    // Calls the tree's handler directly with the text of the root, which is not a folder. Only the
    // caption goes back to its plain form; the path and the view stay.
    window->tvDriTreeChange(window->tvDriTree->rootText());
    EXPECT_EQ(window->windowTitle(), "VELDRIN 4.0.3");
    EXPECT_EQ(MyList->Path, pics);
    EXPECT_EQ(window->PicPath, pics);
    // The same folder again starts no scan; refresh does.
    MyList->ImageList[0]->Select();
    // pics ends in a slash and the cleaned path does not; both have to count as the same folder.
    window->tvDriTreeChange(QDir::cleanPath(pics));
    QApplication::processEvents();
    // The selection serves as a marker: a scan builds new tiles with SelectFlag 0, so a flag that
    // is still set proves that none was started.
    EXPECT_GT(MyList->ImageList[0]->SelectFlag, 0);
    window->btnRefresh->click();
    ASSERT_TRUE(waitUntil([&] { return MyList->ImageList[0]->SelectFlag == 0; }));
}

// A close that arrives in the middle of a job cannot tear the window down at once, because the job
// still uses it. The request has to be kept and carried out when the job is over.
TEST_F(MainWindowTest, ClosingDuringAScanWaitsForItAndShutsDownCleanly) {
    // Many tiny pictures make the scan long while each file costs little to write and read.
    for (int i = 0; i < 800; ++i)
        writePicture(pics + QString("p%1.png").arg(i, 4, 10, QChar('0')), 8, 8);
    presetFolder(pics);
    open();
    bool triedDuringJob = false;
    QTimer poke;
    // A timer of 0 ms fires whenever events are processed, which includes the moments when a
    // running job lets messages through. Only there can InJob() be true in this handler.
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (window && window->InJob() && !triedDuringJob) {
            // Set before close() is called, so a tick that comes while closing is under way does
            // not ask a second time.
            triedDuringJob = true;
            window->close();
        }
    });
    poke.start(0);
    // A fill that ends before the timer lands inside one of its jobs is started again, so the test neither
    // waits for ever nor depends on the machine's speed.
    for (int attempt = 0; attempt < 5 && !triedDuringJob; ++attempt) {
        if (attempt > 0) {
            window->PicPath = pics;
            window->startgetfile();
        }
        // Ends in either case: when the close was tried, or when the fill finished without the
        // timer meeting a job, which leads to the next attempt.
        waitUntil([&] { return triedDuringJob || thumbnailsDone(); }, 20000);
    }
    ASSERT_TRUE(triedDuringJob) << "no close came while a job ran";
    // close() may have returned with the window still shown, so the test waits for it to hide.
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }, 20000));
    poke.stop();
    closeWindow();
    QFile ini(dataFolder() + "Veldrin.INI");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // The settings are written even when the close was put off.
    EXPECT_TRUE(ini.readAll().contains("TI_PATH="));
}

// Values out of range are replaced one by one by their defaults, while the valid TI_PATH in the
// same section is still used.
TEST_F(MainWindowTest, AbsurdGridSettingsFallBackToTheDefaults) {
    writePicture(pics + "a.png", 30, 30);
    writeIni("[PICLIST]\nTI_W=100000\nTI_H=-5\nTI_BW=9999\nTI_NAME=7\nTI_PATH=" + pics.toUtf8() + "\n");
    open();
    ASSERT_TRUE(waitForThumbnails());
    EXPECT_EQ(Config->TI_W, 200);
    EXPECT_EQ(Config->TI_H, 150);
    // 208 also shows that the border of 9999 was refused: 200 plus 8 uses the default border.
    EXPECT_EQ(MyList->ImageList[0]->Width(), 208);
    // A caption mode beyond those offered draws an empty strip.
    EXPECT_EQ(MyList->ImageList[0]->Height(), 158 + 16);
    EXPECT_EQ(MyList->ImageList[0]->CaptionText(), QString());
}

TEST_F(MainWindowTest, HandEditedTileSizesAreKeptOnlyWhenAFullViewFitsTheMemoryBudget) {
    writePicture(pics + "a.png", 30, 30);
    // The border counts on both sides and the caption adds to the height. The second case
    // therefore needs 448 x 624 pixels a tile, about 2.2 GB for 2000 tiles at four bytes a pixel,
    // and falls back as well. The third is kept: 320 + 2 x 10 by 240 + 2 x 10 gives 340 x 260,
    // about 0.7 GB.
    const struct {
        QByteArray lines;
        QSize tile;
    } cases[] = {
        // 2000 tiles of 1040 x 1056 would take 8.8 GB: the default tile.
        {"TI_W=1024\nTI_H=1024\nTI_BW=8\nTI_X=10\n", {208, 158}},
        {"TI_W=320\nTI_H=240\nTI_BW=64\nTI_FONTH=256\n", {208, 158}},
        {"TI_W=320\nTI_H=240\nTI_BW=10\nTI_X=10\n", {340, 260}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.toStdString());
        // Written before open(), because the settings are read while the window starts.
        writeIni("[PICLIST]\n" + c.lines + "TI_PATH=" + pics.toUtf8() + "\n");
        open();
        ASSERT_TRUE(waitForThumbnails());
        EXPECT_EQ(MyList->ImageList[0]->BoundsRect().size(), c.tile);
        if (c.lines.contains("TI_X=10")) {
            EXPECT_EQ(Config->TI_X, 10); // the gap is not the tile's
        }
        closeWindow();
    }
}

TEST_F(MainWindowTest, CatalogErrorDuringAScanIsShownAndTheWorkerGoesOn) {
    writeBigJpeg(pics + "a.jpg", 320, 240);
    {
        // The window has not created the data folder yet. The block closes this connection before
        // the window opens the same catalog.
        QDir().mkpath(dataFolder());
        SqliteDb db(dataFolder() + "VurErev01.db");
        db.ExecSQL("create table QOR200x150 (x)"); // a size table of the wrong shape
    }
    presetFolder(pics);
    QString shown;
    // Has to be in place before open(), since the scan of the preset folder starts with the window
    // and its error may come at any time after that.
    whenModal([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) shown = box->text();
        static_cast<QDialog*>(w)->accept();
    });
    open();
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }));
    // SQLite's reason, without the statement.
    EXPECT_TRUE(shown.startsWith("图库出错")) << shown.toStdString();
    // The scan asks the table for columns it does not have, and this is SQLite's wording for that.
    EXPECT_TRUE(shown.contains("no such column")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("select")) << shown.toStdString();
    EXPECT_EQ(MyList->Count, 1);
    // The folder is shown from its files all the same, and nothing is stored.
    ASSERT_TRUE(waitForThumbnails());
    // Read from the picture itself, as the catalog gave nothing. The empty table name marks a tile
    // without a stored row.
    EXPECT_EQ(MyList->ImageList[0]->PicWidth, 320);
    EXPECT_TRUE(MyList->ImageList[0]->TableName.isEmpty());
    // The failed scan must not leave a transaction behind, or the next one would start inside it.
    EXPECT_FALSE(window->sldb->IsTransactionOpen());
    // With the wrong table gone, the refresh creates a proper one. The row counted at the end
    // proves that the worker survived the error and stores again.
    window->sldb->ExecSQL("drop table QOR200x150");
    window->btnRefresh->click();
    ASSERT_TRUE(waitForThumbnails());
    closeWindow();
    EXPECT_EQ(catalogCount("select count(*) from QOR200x150 where idx = 1"), 1);
}

// A view holds 2000 tiles, so 2100 names make a full page and one of 100. Page 1 runs from P00001
// to P02000, page 2 from P02001 to P02100.
TEST_F(MainWindowTest, AFolderOfMorePicturesThanAViewHoldsIsShownInPagesReachedByKeysAndButtons) {
    // 2100 names of one small picture: two pages.
    const QString source = data.filePath("one.png");
    writePicture(source, 16, 12);
    // Links to a single file save writing 2100 pictures. Five digits with leading zeros make the
    // order by name the same as the order by number.
    for (int i = 0; i < 2100; ++i)
        ASSERT_TRUE(QFile::link(source, pics + QString("P%1.png").arg(i + 1, 5, 10, QChar('0'))));
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    ASSERT_TRUE(window->palPages->isVisible());
    EXPECT_EQ(window->lblPage->text(), "第 1/2 页");
    // The status bar counts the whole folder, the list only the page in view.
    EXPECT_EQ(window->spl1->text(), "2100 Files");
    EXPECT_EQ(MyList->Count, 2000);
    EXPECT_FALSE(window->btnPrevPage->isEnabled());
    const auto shownPage = [&](int count, const char* first, const char* label) {
        // Turning a page finishes later, through the workers. All four conditions together make
        // sure that the new page is complete and no old tile, count or label is taken for it.
        return waitUntil([&] {
            return MyList->Count == count && MyList->ImageList[0]->ShortName == first &&
                   window->lblPage->text() == label && thumbnailsDone();
        });
    };

    // PageDown scrolls until the end of the grid, then turns the page; PageUp at the top turns it back.
    auto* grid = window->findChild<QWidget*>("scbMain");
    ASSERT_NE(grid, nullptr);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_PageDown);
    EXPECT_GT(window->sbarMainV->value(), 0);
    EXPECT_EQ(window->lblPage->text(), "第 1/2 页");
    // Goes to the very end, because PageDown turns the page only when there is nothing left to
    // scroll.
    QTest::keyClick(grid, Qt::Key_End);
    EXPECT_EQ(window->sbarMainV->value(), window->sbarMainV->maximum());
    QTest::keyClick(grid, Qt::Key_PageDown);
    ASSERT_TRUE(shownPage(100, "P02001.png", "第 2/2 页"));
    EXPECT_FALSE(window->btnNextPage->isEnabled());
    // Paging forwards starts at the top of the new page.
    EXPECT_EQ(window->sbarMainV->value(), 0);
    QTest::keyClick(grid, Qt::Key_PageUp);
    ASSERT_TRUE(shownPage(2000, "P00001.png", "第 1/2 页"));
    // Paging backwards goes on at the bottom of the page before: its last row is in sight.
    EXPECT_GT(window->sbarMainV->maximum(), 0);
    EXPECT_EQ(window->sbarMainV->value(), window->sbarMainV->maximum());
    // Positions count from 0, so 1999 is the last of the page's 2000 tiles.
    EXPECT_EQ(window->scbMain->tilesInSight().second, 1999);
    // PageUp from there scrolls up within the page.
    QTest::keyClick(grid, Qt::Key_PageUp);
    EXPECT_LT(window->sbarMainV->value(), window->sbarMainV->maximum());
    EXPECT_EQ(window->lblPage->text(), "第 1/2 页");
    // The buttons do the same.
    QTest::mouseClick(window->btnNextPage, Qt::LeftButton);
    ASSERT_TRUE(shownPage(100, "P02001.png", "第 2/2 页"));
    QTest::mouseClick(window->btnPrevPage, Qt::LeftButton);
    ASSERT_TRUE(shownPage(2000, "P00001.png", "第 1/2 页"));

    // A picture of the other page handed over by a later start: its page is shown and it opens.
    QString title;
    whenModal(
        [&](QWidget* w) {
            title = Form2->windowTitle();
            w->close();
        },
        20000);
    // Number 2050 lies on page 2 while page 1 is shown, so the page has to be turned and filled
    // before the viewer can open. The longer limit of the handler above allows for that.
    window->openArguments({pics + "P02050.png"});
    ASSERT_TRUE(waitUntil([&] { return !title.isEmpty(); }));
    EXPECT_EQ(title, pics + "P02050.png");
    EXPECT_EQ(window->lblPage->text(), "第 2/2 页");

    // The viewer walks on from a page's first picture into the previous page, and back. Each key goes once
    // the previous one's picture is shown: a key may come while a fill step lets messages run, and the page
    // then turns when the step is over. Last, two keys inside such a step turn one page, not two.
    const std::vector<std::function<void()>> presses = {
        [] { QTest::keyClick(Form2, Qt::Key_PageUp); },
        [] { QTest::keyClick(Form2, Qt::Key_PageDown); },
        [&] {
            // Both keys arrive within a single job, before the page can turn. The second must not
            // be remembered as another turn.
            window->runJob([] {
                QTest::keyClick(Form2, Qt::Key_PageUp);
                QTest::keyClick(Form2, Qt::Key_PageUp);
                return false;
            });
        },
    };
    QStringList seen;
    whenModal(
        [&](QWidget* w) {
            seen << Form2->windowTitle();
            // The handler returns while the timer goes on, so the state the ticks share is held by
            // shared pointers, not by locals of the handler. What is caught by reference belongs
            // to the test and outlives the viewer.
            auto pressed = std::make_shared<size_t>(0);
            auto shown = std::make_shared<QString>(Form2->windowTitle());
            auto* poll = new QTimer(w);
            QObject::connect(poll, &QTimer::timeout, [&, w, poll, pressed, shown] {
                // The first tick has no earlier key to wait for and goes straight on to press one.
                if (*pressed > 0) {
                    if (Form2->windowTitle() == *shown) return; // its picture is not there yet
                    *shown = Form2->windowTitle();
                    seen << *shown << window->lblPage->text();
                }
                if (*pressed == presses.size()) {
                    poll->stop();
                    poll->deleteLater();
                    w->close();
                    return;
                }
                // The counter moves on before the key is sent. A tick that comes while the key is
                // still being handled then finds it counted and waits for the new title, instead
                // of sending the same key again.
                presses[(*pressed)++]();
            });
            poll->start(10);
        },
        20000);
    // Page 2 is still shown from the step before, so tile 0 is P02001, the picture right after the
    // page break.
    window->openViewer(MyList->ImageList[0]);
    // Seven entries: the first title, then a title and a page label for each of the three presses.
    // The viewer must also be closed, since the view changes again below.
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 7 && !Form2->isVisible(); }, 30000));
    EXPECT_EQ(seen, QStringList({pics + "P02001.png", pics + "P02000.png", "第 1/2 页", pics + "P02001.png",
                                 "第 2/2 页", pics + "P02000.png", "第 1/2 页"}));

    // A folder of one page shows no page bar.
    const QString small = data.filePath("small") + '/';
    QDir().mkpath(small);
    writePicture(small + "a.png", 16, 12);
    window->openArguments({small});
    // Given a folder instead of a picture, the window shows that folder and replaces the paged
    // view.
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == small && thumbnailsDone(); }));
    EXPECT_FALSE(window->palPages->isVisible());
}
