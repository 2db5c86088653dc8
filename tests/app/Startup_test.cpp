// Start-up and catalog failures of the real main window: what the user is told and what still works.

#include "app/frmMain.h"
#include "catalog/CatalogSql.h"
#include "catalog/SqliteDb.h"
#include "core/Config.h"
#include "core/Skins.h"
#include "support/MainWindowFixture.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Answers every message box that appears until stopped, recording their texts.
class MessageRecorder {
public:
    explicit MessageRecorder(QMessageBox::StandardButton answer = QMessageBox::Ok)
        : state_(std::make_shared<State>()) {
        state_->answer = answer;
        arm(state_);
    }
    ~MessageRecorder() { state_->active = false; }
    void stop() { state_->active = false; }
    const QStringList& texts() const { return state_->texts; }
    // For each box: whether the main window had its native window already when the box showed.
    const QList<bool>& mainWindowMade() const { return state_->mainWindowMade; }
    // For each box: the style sheet it was drawn with.
    const QStringList& styleSheets() const { return state_->styleSheets; }

private:
    struct State {
        QStringList texts;
        QList<bool> mainWindowMade;
        QStringList styleSheets;
        QMessageBox::StandardButton answer = QMessageBox::Ok;
        bool active = true;
    };
    static void arm(std::shared_ptr<State> state) {
        whenModal(
            [state](QWidget* w) {
                if (!state->active) return;
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    state->texts << box->text();
                    state->mainWindowMade << (frmMain && frmMain->windowHandle() != nullptr);
                    state->styleSheets << qApp->styleSheet();
                    if (QAbstractButton* b = box->button(state->answer))
                        b->click();
                    else
                        box->accept();
                } else {
                    w->close();
                }
                arm(state);
            },
            60000);
    }
    std::shared_ptr<State> state_;
};

class StartupTest : public MainWindowFixture {};

} // namespace

TEST_F(StartupTest, HandEditedGeometryComesBackOnTheScreen) {
    writeIni("[SYSTEM]\nTSYS_LEFT=2147483647\nTSYS_TOP=2147483647\nTSYS_W=16777215\nTSYS_H=16777215\n"
             "TSYS_DIRW=2147483647\n");
    open();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The test screen (800 x 600) is smaller than the window's layout allows: then the layout's least size.
    const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
    EXPECT_TRUE(area.contains(window->geometry().topLeft()))
        << window->geometry().x() << "," << window->geometry().y();
    EXPECT_LE(window->width(), std::max(area.width(), least.width()));
    EXPECT_LE(window->height(), std::max(area.height(), least.height()));
    closeWindow();
    // What is saved is what was shown, so the next start is sane too.
    QFile ini(dataFolder() + "Veldrin.INI");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_FALSE(text.contains("TSYS_W=16777215"));
    EXPECT_FALSE(text.contains("TSYS_LEFT=2147483647"));
}

TEST_F(StartupTest, DataFolderErrorNamesTheSystemsReason) {
    QFile blocker(data.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_DATA_HOME", data.filePath("blocked").toUtf8());
    auto* w = new TfrmMain;
    QString error;
    EXPECT_FALSE(w->Startup(&error));
    // A file stands where a folder level should be: the system's reason, in Chinese.
    EXPECT_TRUE(error.contains("路径中有一级不是文件夹")) << error.toStdString();
    delete w;
}

TEST_F(StartupTest, UnreadableConfigurationIsReportedOnceAtStartAndKept) {
    // A folder in the file's place cannot be read, not even by root.
    QDir().mkpath(dataFolder() + "Veldrin.INI");
    MessageRecorder messages;
    open();
    ASSERT_TRUE(waitUntil([&] { return messages.texts().size() == 1; }, 10000));
    EXPECT_TRUE(messages.texts()[0].contains(dataFolder() + "Veldrin.INI"))
        << messages.texts()[0].toStdString();
    closeWindow();
    messages.stop();
    EXPECT_EQ(messages.texts().size(), 1); // not again as "cannot save" at exit
    EXPECT_TRUE(QFileInfo(dataFolder() + "Veldrin.INI").isDir());
}

TEST_F(StartupTest, DamagedCatalogCanBeSetAsideAndStartsEmpty) {
    QDir().mkpath(dataFolder());
    writeBytes(dataFolder() + "VurErev01.db", QByteArray(4096, 'x'));
    writeBytes(dataFolder() + "VurErev01.db-journal", QByteArray(512, 'j'));
    writeIni("[SYSTEM]\nTSYS_SKIN=2\n");
    MessageRecorder messages(QMessageBox::Yes);
    open();
    messages.stop();
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_EQ(messages.texts()[0].count(dataFolder() + "VurErev01.db"), 1)
        << messages.texts()[0].toStdString();
    // The question did not make the main window's native window before its place was restored: the stored
    // place would then have put its inside where its frame belongs, the title bar above it.
    EXPECT_EQ(messages.mainWindowMade(), QList<bool>{false});
    // Drawn in the skin of the last session, like every other box.
    EXPECT_EQ(messages.styleSheets(), QStringList{skinAt(2).styleSheet});
    ASSERT_NE(window->sldb, nullptr);
    const QStringList aside = QDir(dataFolder())
                                  .entryList({"VurErev01.db.damaged-*"}, QDir::Files)
                                  .filter(QRegularExpression("\\d$"));
    ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    QFile old(dataFolder() + aside[0]);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray(4096, 'x'));
    // The damaged file's journal is not played into the new catalog.
    QFile journal(dataFolder() + "VurErev01.db-journal");
    EXPECT_FALSE(journal.open(QIODevice::ReadOnly) && journal.readAll().startsWith("jjjj"));
    EXPECT_EQ(catalogCount("select count(*) from sqlite_master where name='PathSum'"), 1);
}

TEST_F(StartupTest, DamagedCatalogLeftAloneWhenTheUserSaysNo) {
    QDir().mkpath(dataFolder());
    writeBytes(dataFolder() + "VurErev01.db", QByteArray(4096, 'x'));
    MessageRecorder messages(QMessageBox::No);
    auto* w = new TfrmMain;
    QString error;
    EXPECT_FALSE(w->Startup(&error));
    messages.stop();
    delete w;
    EXPECT_EQ(error.count(dataFolder() + "VurErev01.db"), 1) << error.toStdString();
    QFile db(dataFolder() + "VurErev01.db");
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    EXPECT_EQ(db.readAll(), QByteArray(4096, 'x'));
}

TEST_F(StartupTest, LockedCatalogStillShowsTheFolderAndSaysSoOnce) {
    writeBigJpeg(pics + "a.jpg", 320, 240);
    writeBigJpeg(pics + "b.jpg", 240, 320);
    QDir().mkpath(pics + "more");
    writeBigJpeg(pics + "more/c.jpg", 300, 200);
    QDir().mkpath(dataFolder());
    SqliteDb other(dataFolder() + "VurErev01.db");
    catalogsql::createPathSum(other);
    other.ExecSQL("BEGIN IMMEDIATE"); // another program holds the write lock for the whole test
    presetFolder(pics);
    MessageRecorder messages;
    open();
    ASSERT_TRUE(waitForThumbnails());
    EXPECT_EQ(MyList->Count, 2);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_GT(MyList->ImageList[i]->PicWidth, 0) << i; // drawn from the file, not "文件损坏!"
    ASSERT_TRUE(waitUntil([&] { return messages.texts().size() == 1; }, 10000));
    // Another folder: shown as well, without a second message.
    window->PicPath = pics + "more/";
    window->startgetfile();
    ASSERT_TRUE(waitUntil([&] { return MyList->Count == 1 && thumbnailsDone(); }));
    EXPECT_EQ(MyList->ImageList[0]->PicWidth, 300);
    // A second message would have been queued by the fill's last step: it has been shown and answered.
    ASSERT_TRUE(drainEvents());
    ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() == nullptr; }, 10000));
    EXPECT_EQ(messages.texts().size(), 1);
    messages.stop();
    other.ExecSQL("ROLLBACK");
}

TEST_F(StartupTest, AnotherProgramReadingTheCatalogForAMomentAtTheStartIsWaitedForNotReported) {
    writeBigJpeg(pics + "a.jpg", 320, 240);
    QDir().mkpath(dataFolder());
    SqliteDb(dataFolder() + "VurErev01.db").ExecSQL("create table Other (x)");
    // A reader holds the catalog while the program makes its tables, and lets go a moment later.
    std::promise<void> held;
    std::thread reader([this, &held] {
        SqliteDb other(dataFolder() + "VurErev01.db");
        other.ExecSQL("BEGIN");
        other.GetTable("select count(*) from Other");
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(folderscan::kBusyWaitMs * 3 / 4));
        other.ExecSQL("COMMIT");
    });
    held.get_future().wait();
    presetFolder(pics);
    MessageRecorder messages;
    open();
    reader.join();
    ASSERT_NE(window->sldb, nullptr);
    ASSERT_TRUE(waitForThumbnails());
    messages.stop();
    closeWindow();
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join("\n").toStdString();
    EXPECT_EQ(catalogCount("select count(*) from PathSum"), 1);
    EXPECT_EQ(catalogCount("select count(*) from QOR200x150 where name = 'a.jpg' and idx = 1"), 1);
}

TEST_F(StartupTest, ACatalogLockedBeforeTheStartIsUsedOnceTheLockIsGone) {
    writeBigJpeg(pics + "a.jpg", 320, 240);
    writeBigJpeg(pics + "b.jpg", 240, 320);
    QDir().mkpath(pics + "more");
    writeBigJpeg(pics + "more/c.jpg", 300, 200);
    QDir().mkpath(dataFolder());
    // Another program holds the new catalog exclusively from before the start: not even its tables can be
    // read or made.
    auto other = std::make_unique<SqliteDb>(dataFolder() + "VurErev01.db");
    other->ExecSQL("BEGIN EXCLUSIVE");
    other->ExecSQL("create table Other (x)");
    presetFolder(pics);
    MessageRecorder messages;
    open();
    ASSERT_NE(window->sldb, nullptr);
    ASSERT_TRUE(waitForThumbnails());
    EXPECT_EQ(MyList->Count, 2);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_GT(MyList->ImageList[i]->PicWidth, 0) << i;
    ASSERT_TRUE(waitUntil([&] { return messages.texts().size() == 1; }, 10000));
    // It says what was not stored, not that nothing ever will be, and shows no statement.
    EXPECT_TRUE(messages.texts()[0].contains("占用解除后照常保存")) << messages.texts()[0].toStdString();
    EXPECT_FALSE(messages.texts()[0].contains("不会保存"));
    EXPECT_FALSE(messages.texts()[0].contains("\"")) << messages.texts()[0].toStdString();

    // The lock goes; the next folder is stored as usual.
    other->ExecSQL("COMMIT");
    other.reset();
    window->PicPath = pics + "more/";
    window->startgetfile();
    ASSERT_TRUE(waitUntil([&] { return MyList->Count == 1 && thumbnailsDone(); }));
    messages.stop();
    closeWindow();
    EXPECT_EQ(catalogCount("select count(*) from PathSum"), 1);
    EXPECT_EQ(catalogCount("select count(*) from QOR200x150 where name = 'c.jpg' and idx = 1"), 1);
    EXPECT_EQ(messages.texts().size(), 1);
}

TEST_F(StartupTest, ACatalogThatCannotBeMadeOnAFullDiskLeavesNothingBehindAndThePicturesAreShown) {
    writeBigJpeg(pics + "a.jpg", 320, 240);
    writeBigJpeg(pics + "b.jpg", 240, 320);
    presetFolder(pics);
    MessageRecorder messages;
    {
        // No file may grow while the catalog is made: as on a full disk, its file is created but stays empty.
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit none = saved;
        none.rlim_cur = 0;
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
        open();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    ASSERT_NE(window->sldb, nullptr);
    ASSERT_TRUE(waitForThumbnails());
    EXPECT_EQ(MyList->Count, 2);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_GT(MyList->ImageList[i]->PicWidth, 0) << i;
    ASSERT_TRUE(waitUntil([&] { return messages.texts().size() == 1; }, 10000));
    EXPECT_TRUE(messages.texts()[0].contains("不保存缩略图")) << messages.texts()[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(dataFolder() + "VurErev01.db"));
    EXPECT_FALSE(QFileInfo::exists(dataFolder() + "VurErev01.db-journal"));
    closeWindow();
    messages.stop();
    EXPECT_EQ(messages.texts().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(dataFolder() + "VurErev01.db"));
}

TEST_F(StartupTest, AReadOnlyDataFolderStartsWithoutACatalogAndSaysOnceThatNothingIsSaved) {
    writeBigJpeg(pics + "a.jpg", 320, 240);
    presetFolder(pics);
    const QByteArray ini = [&] {
        QFile f(dataFolder() + "Veldrin.INI");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ReadOnlyFolder readOnly(dataFolder());
    if (!readOnly.ok()) GTEST_SKIP() << "no folder can be made read-only here";
    MessageRecorder messages;
    open();
    ASSERT_NE(window->sldb, nullptr);
    ASSERT_TRUE(waitForThumbnails());
    EXPECT_GT(MyList->ImageList[0]->PicWidth, 0);
    ASSERT_TRUE(waitUntil([&] { return messages.texts().size() == 1; }, 10000));
    const QString text = messages.texts()[0];
    EXPECT_TRUE(text.contains("无法写入")) << text.toStdString();
    EXPECT_TRUE(text.contains("不保存缩略图")) << text.toStdString();
    EXPECT_TRUE(text.contains("不保存设置")) << text.toStdString();
    closeWindow();
    messages.stop();
    EXPECT_EQ(messages.texts().size(), 1); // not again when the settings cannot be saved at the close
    readOnly.release();
    EXPECT_FALSE(QFileInfo::exists(dataFolder() + "VurErev01.db"));
    QFile f(dataFolder() + "Veldrin.INI");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), ini);
}

TEST_F(StartupTest, AReadOnlyDataFolderHoldingACatalogAndSettingsSaysOnceWhatIsNotKept) {
    // Catalog and settings of earlier runs, then the folder made read-only, and a new picture.
    writeBigJpeg(pics + "a.jpg", 320, 240);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    closeWindow();
    ASSERT_EQ(catalogCount("select count(*) from QOR200x150 where idx = 1"), 1);
    writeBigJpeg(pics + "b.jpg", 240, 320);
    ReadOnlyFolder readOnly(dataFolder());
    if (!readOnly.ok()) GTEST_SKIP() << "no folder can be made read-only here";
    MessageRecorder messages;
    open();
    ASSERT_TRUE(waitForThumbnails());
    EXPECT_EQ(MyList->Count, 2);
    for (int i = 0; i < MyList->Count; ++i)
        EXPECT_GT(MyList->ImageList[i]->PicWidth, 0) << i;
    ASSERT_TRUE(waitUntil([&] { return messages.texts().size() == 1; }, 10000));
    // In the words a fresh read-only folder gets: what is not kept, thumbnails and settings alike.
    const QString text = messages.texts()[0];
    EXPECT_TRUE(text.contains(dataFolder())) << text.toStdString();
    EXPECT_TRUE(text.contains("无法写入")) << text.toStdString();
    EXPECT_TRUE(text.contains("不保存缩略图")) << text.toStdString();
    EXPECT_TRUE(text.contains("不保存设置")) << text.toStdString();
    closeWindow();
    messages.stop();
    EXPECT_EQ(messages.texts().size(), 1) << messages.texts().join("|").toStdString();
    readOnly.release();
    EXPECT_EQ(catalogCount("select count(*) from QOR200x150 where idx = 1"), 1);
}

TEST_F(StartupTest, ASettingsFileThatLinksToItselfIsReportedAndLeftALink) {
    QDir().mkpath(dataFolder());
    const QByteArray link = QFile::encodeName(dataFolder() + "Veldrin.INI");
    ASSERT_EQ(::symlink("Veldrin.INI", link.constData()), 0);
    MessageRecorder messages;
    open();
    ASSERT_TRUE(waitUntil([&] { return messages.texts().size() == 1; }, 10000));
    EXPECT_TRUE(messages.texts()[0].contains(dataFolder() + "Veldrin.INI"))
        << messages.texts()[0].toStdString();
    closeWindow();
    messages.stop();
    EXPECT_EQ(messages.texts().size(), 1);
    struct stat st;
    ASSERT_EQ(::lstat(link.constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(StartupTest, ACatalogOfAnOlderVersionGetsItsSearchIndexAtTheStart) {
    QDir().mkpath(dataFolder());
    {
        // The tables as an older version made them, without the search index.
        SqliteDb old(dataFolder() + "VurErev01.db");
        old.ExecSQL("Create table IF NOT EXISTS PathSum (Path, Ver integer)");
        old.ExecSQL(
            "Create Table IF NOT EXISTS QOR200x150 (time integer,size integer,attr integer,name, idx "
            "integer,width integer,height integer,image blob,tableID integer, NameIdx integer, exif)");
        old.ExecSQL("Create Index IF NOT EXISTS IDX200x150 on QOR200x150 (tableID, NameIdx)");
        old.ExecSQL("insert into PathSum values ('/photos/', 10)");
        old.ExecSQL("insert into QOR200x150 values (1, 30000, 32, 'a.jpg', 1, 64, 48, x'FFD8', 1, 0, '')");
    }
    open();
    EXPECT_EQ(catalogCount("select count(*) from sqlite_master where name in ('IDXS200x150', 'IDXT200x150')"),
              2);
    // Every statement of the old layout still works on it.
    EXPECT_EQ(catalogCount("select count(*) from QOR200x150 where idx = 1 and name like '%a%'"), 1);
}
