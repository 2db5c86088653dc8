#include "frmMain.h"
#include "app/StartArguments.h"
#include "core/MessageBoxes.h"

#include "app/DataFolder.h"
#include "app/FolderTree.h"
#include "app/SearchIndex.h"
#include "app/ThumbGrid.h"
#include "app/WindowPlacement.h"
#include "app/Workers.h"
#include "app/frmAbout.h"
#include "app/frmSetup.h"
#include "catalog/CatalogSql.h"
#include "catalog/CatalogUpkeep.h"
#include "catalog/SqliteDb.h"
#include "check/frmCheck.h"
#include "core/Config.h"
#include "core/FsName.h"
#include "core/GridSettings.h"
#include "core/InputMapping.h"
#include "core/Skins.h"
#include "core/SystemText.h"
#include "resize/frmZoom.h"
#include "thumbs/GridLayout.h"
#include "thumbs/ThumbGeometry.h"
#include "thumbs/ThumbPrefetch.h"
#include "thumbs/TileMemory.h"
#include "viewer/Form2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

TfrmMain* frmMain = nullptr;

namespace {

bool pathExists(const QString& path) {
    struct stat st;
    return ::lstat(fsname::encode(path).constData(), &st) == 0;
}

const QString kCaption = QStringLiteral("VELDRIN 4.0.3");
const QString kMsgTitle = QStringLiteral("VELDRIN 信息");
constexpr int kMinPanelWidth = 60; // the folder panel's narrowest width by dragging
} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
    frmMain = this;
    buildLayout();
    SyncLock = new QMutex;
    setWindowTitle(kCaption);
    scan.MaxView = 0;
    jobRunner_ = new QObject(this);
    connect(tvDriTree, &TFolderTree::currentPathChanged, this, &TfrmMain::tvDriTreeChange);
    connect(scbMain, &ThumbGrid::resized, this, &TfrmMain::scbMainResize);
    connect(scbMain, &ThumbGrid::wheelTurned, this, &TfrmMain::FormMouseWheel);
    connect(sbarMainV, &QScrollBar::valueChanged, this, &TfrmMain::followView);
    connect(sptLeft, &QSplitter::splitterMoved, this, &TfrmMain::sptLeftMoved);
    connect(btnView, &QToolButton::clicked, this, &TfrmMain::showImage);
    connect(btnMove, &QToolButton::clicked, this, &TfrmMain::playImage);
    connect(btnRefresh, &QToolButton::clicked, this, &TfrmMain::btnRefreshClick);
    connect(btnGetAll, &QToolButton::clicked, this, &TfrmMain::btnGetAllClick);
    connect(btnSeek, &QToolButton::clicked, this, &TfrmMain::btnSeekClick);
    connect(btnCloseDir, &QToolButton::clicked, this, &TfrmMain::btnCloseDirClick);
    connect(btnSkin, &QToolButton::clicked, this, &TfrmMain::btnSkinClick);
    connect(btnConfig, &QToolButton::clicked, this, &TfrmMain::btnConfigClick);
    connect(btnAbout, &QToolButton::clicked, this, &TfrmMain::btnAboutClick);
    connect(btnImgZoom, &QToolButton::clicked, this, &TfrmMain::btnImgZoomClick);
    connect(btnCheck, &QToolButton::clicked, this, &TfrmMain::btnCheckClick);
    connect(btnExit, &QToolButton::clicked, this, &TfrmMain::btnExitClick);
    connect(btnPrevPage, &QToolButton::clicked, this, [this] { stepPage(-1); });
    connect(btnNextPage, &QToolButton::clicked, this, [this] { stepPage(1); });
    // PageUp at the top goes on at the bottom of the page before, as reading backwards does.
    connect(scbMain, &ThumbGrid::pageRequested, this, [this](int step) { stepPage(step, step < 0); });
    qApp->installEventFilter(this);
}

TfrmMain::~TfrmMain() {
    shutdown();
    qApp->removeEventFilter(this);
    TileEnv = nullptr;
    if (frmMain == this) frmMain = nullptr;
    // Both workers have ended (shutdown waited for them), or were never made.
    delete SyncLock;
    SyncLock = nullptr;
}

QString TfrmMain::GetSpecialFolder() const {
    return datafolder::location();
}

bool TfrmMain::Startup(QString* error) {
    dbPath = GetSpecialFolder();
    const QString folderError =
        dbPath.isEmpty() ? QStringLiteral("找不到用户数据目录") : datafolder::makeFolder(dbPath);
    if (!folderError.isEmpty()) {
        if (error) *error = QStringLiteral("无法创建数据文件夹 \"%1\"：%2").arg(dbPath, folderError);
        return false;
    }
    Config = new TConfig(dbPath + QStringLiteral("Veldrin.INI"));
    TfrmSetup::applyReading();
    sanitizeGridSettings();
    // Questions asked before the window shows (a damaged catalog) wear the skin too.
    applySkin(Config->TSYS_SKIN % 4);
    if (!Config->loadError().isEmpty()) {
        // Said once, when it matters: the session runs on defaults and the file is left as it is.
        configUnreadable_ = true;
        const QString text = QStringLiteral("无法读取设置文件，本次使用默认设置，该文件不会被改写：%1")
                                 .arg(Config->loadError());
        QTimer::singleShot(0, this, [this, text] { closeWarning(text); });
    }
    dbFile = dbPath + QStringLiteral("VurErev01.db");
    // A compact copy of the catalog that an ended run left unfinished.
    catalogupkeep::removeCompactCopy(dbFile);
    // What a failed first open leaves behind is ours to remove; a file that was there is not.
    QStringList existedBefore;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        if (pathExists(dbFile + QLatin1String(suffix))) existedBefore << QLatin1String(suffix);
    const QString folderProblem = datafolder::writeProblem(dbPath);
    bool damaged = false;
    QString catalogError = openCatalog(&damaged);
    if (!catalogError.isEmpty() && damaged) {
        // The catalog is only a cache: offer a fresh one rather than a program that can never start again.
        const QString question =
            QStringLiteral(
                "图库文件 %1 已损坏。\n\n图库只保存缩略图。是否将损坏的文件改名留在原处（不删除），"
                "并以新的空图库启动？")
                .arg(dbFile);
        // Asked without the main window as parent: a parent would get its native window now, before its
        // place is restored, and the stored place would then put the inside of the window there, not its
        // frame.
        if (msgbox::show(QMessageBox::Question, kMsgTitle, question, QMessageBox::Yes | QMessageBox::No) ==
            QMessageBox::Yes) {
            const QString moveError = setCatalogAside();
            catalogError = moveError.isEmpty() ? openCatalog(&damaged) : moveError;
        }
    }
    QStringList startNotes;
    bool inMemory = false;
    if (!catalogError.isEmpty() && !damaged && !existedBefore.contains(QString())) {
        // No catalog could be made (a full disk, a folder we may not write to). It is only a cache: this run
        // keeps its thumbnails in memory, and leaves nothing half made behind.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            if (!existedBefore.contains(QLatin1String(suffix)))
                ::unlink(fsname::encode(dbFile + QLatin1String(suffix)).constData());
        sldb = std::make_unique<SqliteDb>(QStringLiteral(":memory:"));
        preparePathSum();
        inMemory = true;
        catalogInMemory_ = true;
    }
    if (!catalogError.isEmpty() && !inMemory) {
        if (error) *error = QStringLiteral("无法打开图库：%1").arg(catalogError);
        delete Config; // nothing was started that would save it
        Config = nullptr;
        return false;
    }
    const bool settingsUnsaved = !folderProblem.isEmpty() && !configUnreadable_;
    if (!folderProblem.isEmpty()) {
        // One cause, said once, whether or not a catalog was there to read: SQLite's own reason for a folder
        // it may not write to is a misleading one, and a catalog that opened still cannot store anything
        // there.
        startNotes << QStringLiteral("数据文件夹 %1 无法写入（%2）：本次运行不保存缩略图%3，图片照常显示。")
                          .arg(dbPath, folderProblem,
                               settingsUnsaved ? QStringLiteral("，关闭时也不保存设置") : QString());
    } else {
        if (inMemory)
            startNotes << QStringLiteral("无法建立图库（%1）。本次运行不保存缩略图，图片照常显示。")
                              .arg(catalogError);
        if (sldb->IsReadOnly())
            startNotes << QStringLiteral("图库文件 %1 是只读的：缩略图不会保存，图片照常显示。").arg(dbFile);
    }
    settingsUnsaved_ = settingsUnsaved;
    if (!startNotes.isEmpty()) {
        // Said once, at start, as one message.
        catalogErrorShown_ = true;
        QTimer::singleShot(0, this, [this, text = startNotes.join(QStringLiteral("\n\n"))] { msg(text); });
    }
    searchindex::ensure(*sldb, Config->TI_W, Config->TI_H);
    MyList = new TMyList;
    AllList = new TMyList;
    scbMain->setList(MyList, &scan.MaxView);
    TileEnv = this;

    // The worker waits for each tile's thumbnail on its own thread; the step on this thread only places it.
    // A step that was already queued when a listing or search began finds the tiles being rebuilt: it does
    // nothing, and the thumbnail worker is woken again when the command ends.
    MyThread = TMyThread::CreateIt(
        jobRunner_,
        [this] { return runJob([this] { return !commandRunning_ && MyList->ShowImage(false); }); },
        [] { ThumbPrefetch::instance().waitForCurrent(); });
    connect(MyThread, &TWorker::done, this, &TfrmMain::ThreadDone);
    GetFileThread = TGetFileThread::CreateIt(jobRunner_, [this] {
        runJob([this] {
            if (!commandRunning_) {
                const int page = std::exchange(pendingPage_, -1);
                const bool atEnd = std::exchange(pendingPageAtEnd_, false);
                // Another page of the folder shown: from its listing, without reading the folder again.
                if (page >= 0 && PicPath == MyList->Path && scan.listing.folder == MyList->Path) {
                    try {
                        folderscan::showPage(*MyList, scan, *this, page);
                    } catch (const SqliteError& e) {
                        reportCatalogError(e);
                    }
                    if (atEnd) sbarMainV->setValue(sbarMainV->maximum());
                } else {
                    getfile();
                }
                openPendingPicture();
            }
            return false;
        });
    });
    connect(GetFileThread, &TWorker::done, this, &TfrmMain::GetFileThreadDone);
    ThreadFinished = false;
    GetFileThreadFinished = false;

    restoreWindowPlace();
    setPanelWidth(std::clamp(Config->TSYS_DIRW, 1, std::max(1, width() - 60)));
    applySkinIndex(Config->TSYS_SKIN % 4);
    started_ = true;
    // A folder the tree cannot show (unreadable on the way) is shown all the same.
    if (!Config->TI_PATH.isEmpty() && QFileInfo(Config->TI_PATH).isDir() &&
        !tvDriTree->selectPath(Config->TI_PATH))
        tvDriTreeChange(QDir::cleanPath(Config->TI_PATH));
    return true;
}

QString TfrmMain::openCatalog(bool* damaged) {
    *damaged = false;
    try {
        sldb = std::make_unique<SqliteDb>(dbFile);
        pathSumReady_ = false;
        preparePathSum();
        return QString();
    } catch (const SqliteError& e) {
        sldb.reset();
        const int primary = e.code() & 0xff;
        *damaged = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
        // The path once: the opening error already names it, a failing statement does not.
        return QStringLiteral("%1：%2").arg(dbFile, e.userText());
    }
}

QString TfrmMain::setCatalogAside() {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = dbFile + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = dbFile + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    if (std::rename(fsname::encode(dbFile).constData(), fsname::encode(aside).constData()) != 0)
        return QStringLiteral("%1：%2").arg(dbFile, systemText(errno));
    // A journal left beside it belongs to the damaged file and must not be played into the new one.
    for (const char* companion : {"-journal", "-wal", "-shm"}) {
        const QString from = dbFile + QLatin1String(companion);
        if (QFileInfo::exists(from))
            std::rename(fsname::encode(from).constData(),
                        fsname::encode(aside + QLatin1String(companion)).constData());
    }
    return QString();
}

void TfrmMain::restoreWindowPlace() {
    // The stored values may be anything a hand could type; the window must still come up whole and visible
    // on a screen, or later starts hang on a giant buffer or open off every screen.
    const qint64 cx = qint64(Config->TSYS_LEFT) + Config->TSYS_W / 2;
    const qint64 cy = qint64(Config->TSYS_TOP) + Config->TSYS_H / 2;
    const QPoint centre(int(std::clamp<qint64>(cx, INT_MIN / 2, INT_MAX / 2)),
                        int(std::clamp<qint64>(cy, INT_MIN / 2, INT_MAX / 2)));
    QScreen* screen = QGuiApplication::screenAt(centre);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const QRect fitted = placement::fitToScreen(Config->TSYS_LEFT, Config->TSYS_TOP, Config->TSYS_W,
                                                Config->TSYS_H, area, minimumSize());
    move(fitted.topLeft());
    resize(fitted.size());
    frameFitPending_ = true;
}

bool TfrmMain::event(QEvent* e) {
    // The frame's size is known only after the window manager has put one around the window, which it
    // reports with a move or resize some time after the window is shown.
    if (frameFitPending_ &&
        (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Show))
        QMetaObject::invokeMethod(this, &TfrmMain::fitFrameToScreen, Qt::QueuedConnection);
    return QMainWindow::event(e);
}

void TfrmMain::fitFrameToScreen() {
    // A title bar that sticks out above the screen cannot be grabbed, and a bottom edge below it hides the
    // status bar: the restored place has to hold the frame too, not just the window's inside.
    if (!frameFitPending_ || !windowHandle() || !isVisible()) return;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull()) return; // not framed yet, or no window manager at all
    frameFitPending_ = false;
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    const QRect client =
        placement::fitFramed(geometry(), frame, screen()->availableGeometry(), minimumSize());
    if (client != geometry()) setGeometry(client);
}

bool TfrmMain::runJob(const std::function<bool()>& job) {
    ++jobDepth_;
    const bool more = job();
    --jobDepth_;
    // A close that came while the job let messages run is carried out now that the job is over. It goes
    // before the commands that waited for the same job, which the close drops: a viewer or a message box
    // must not open inside the shutdown.
    if (jobDepth_ == 0) {
        if (closePending_) {
            afterJob_.clear();
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
        for (auto& command : afterJob_)
            QMetaObject::invokeMethod(
                this, [this, command = std::move(command)] { runIfOpen(command); }, Qt::QueuedConnection);
        afterJob_.clear();
    }
    return more;
}

void TfrmMain::whenIdle(std::function<void()> command) {
    // A modal window opened from inside a worker job would hold that job, and with it both workers,
    // until the window closes; such commands wait for the job to end.
    if (jobDepth_ > 0)
        afterJob_.push_back(std::move(command));
    else
        runIfOpen(command);
}

void TfrmMain::runIfOpen(const std::function<void()>& command) {
    // Shutting down lets events run; a command that reaches us then is dropped.
    if (!closePending_ && !shutDown_) command();
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    // The viewer goes first, so its slideshow cannot tick while shutting down lets events run.
    if (Form2) Form2->hide();
    if (jobDepth_ > 0) {
        // A worker job is on the stack below us; tearing down the lists and the catalog now would pull
        // them from under it.
        closePending_ = true;
        e->ignore();
        return;
    }
    shutdown();
    e->accept();
    QApplication::quit();
}

void TfrmMain::shutdown() {
    if (shutDown_ || !started_) return;
    shutDown_ = true;
    MyThread->RequestStop();
    GetFileThread->RequestStop();
    // Releases a worker waiting for a thumbnail; decodes already running are waited for further down.
    ThumbPrefetch::instance().clear();
    QApplication::processEvents();
    Config->TI_PATH = MyList->Path;
    Config->TSYS_LEFT = x();
    Config->TSYS_TOP = y();
    Config->TSYS_W = width();
    Config->TSYS_H = height();
    Config->TSYS_DIRW = panelWidth();
    Config->TSYS_SKIN = skinIndex_;
    QString saveError;
    if (!Config->SaveToFile(&saveError) && !configUnreadable_) {
        if (settingsUnsaved_) // the user was told at start
            qWarning("%s", qPrintable(QStringLiteral("无法保存设置文件：%1").arg(saveError)));
        else
            closeWarning(QStringLiteral("无法保存设置文件：%1").arg(saveError));
    }
    try {
        catalogsql::commitAll(*sldb, [] { QApplication::processEvents(); });
    } catch (const SqliteError& e) {
        closeWarning(QStringLiteral("无法保存图库：%1").arg(e.userText()));
    }
    waitForWorkers();
    ThumbPrefetch::instance().shutdown();
    TileEnv = nullptr;
    freeTiles(scan.MaxView);
    delete MyList;
    MyList = nullptr;
    delete AllList;
    AllList = nullptr;
    sldb.reset();
    delete Config;
    Config = nullptr;
}

void TfrmMain::waitForWorkers() {
    // The end handlers arrive as queued events. An event loop sleeps until one comes; processEvents with a
    // time limit would not (it never waits for events), and would spin a core for as long as the wait lasts.
    QEventLoop loop;
    workersWait_ = &loop;
    while (!ThreadFinished || !GetFileThreadFinished)
        loop.exec();
    workersWait_ = nullptr;
}

void TfrmMain::ThreadDone() {
    ThreadFinished = true;
    if (workersWait_) workersWait_->quit();
}

void TfrmMain::GetFileThreadDone() {
    GetFileThreadFinished = true;
    if (workersWait_) workersWait_->quit();
}

void TfrmMain::sanitizeGridSettings() {
    // Unusable values in the file give the defaults, like any other unusable value there.
    const gridsettings::Grid g = gridsettings::sanitized(
        {Config->TI_W, Config->TI_H, Config->TI_BW, Config->TI_FONTH, Config->TI_X, Config->TI_Y});
    Config->TI_W = g.w;
    Config->TI_H = g.h;
    Config->TI_BW = g.border;
    Config->TI_FONTH = g.fontH;
    Config->TI_X = g.gapX;
    Config->TI_Y = g.gapY;
}

void TfrmMain::closeWarning(const QString& text) {
    // Closed by the session (SIGTERM): nobody is there to answer a message box.
    if (QuietClose)
        qWarning("%s", qPrintable(text));
    else
        msgbox::show(QMessageBox::Warning, kMsgTitle, text, QMessageBox::Ok, this);
}

void TfrmMain::freeTiles(int count) {
    for (int i = 0; i < count; ++i) {
        delete MyList->ImageList[i];
        MyList->ImageList[i] = nullptr;
    }
}

void TfrmMain::processMessages() {
    QApplication::processEvents();
}

// --- folder change and scanning -------------------------------------------------------------------------

void TfrmMain::tvDriTreeChange(const QString& treePath) {
    QString path = treePath;
    if (path == tvDriTree->rootText()) {
        setWindowTitle(kCaption);
        return;
    }
    setWindowTitle(kCaption + QStringLiteral("  -  ") + path);
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    if (path == MyList->Path) return;
    // Disabling the window takes the focus away; the tree keeps answering the keyboard after the change.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    PicPath = path;
    startgetfile();
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    if (focus && focus->window() == this) focus->setFocus();
}

void TfrmMain::startgetfile() {
    GetFileThread->Wake();
}
void TfrmMain::reloadpath() {
    GetFileThread->Wake();
}

bool TfrmMain::isLock(const SqliteError& e) {
    const int primary = e.code() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void TfrmMain::preparePathSum() {
    if (pathSumReady_ || !sldb) return;
    // As for a folder change: another program's momentary read is waited for, not reported.
    const SqliteBusyWait wait(*sldb, folderscan::kBusyWaitMs);
    try {
        catalogsql::createPathSum(*sldb);
        pathSumReady_ = true;
    } catch (const SqliteError& e) {
        // Another program holds the catalog: the catalog is only a cache, so the program starts all the
        // same, shows the pictures from their files, and makes the table once the lock is gone.
        if (!isLock(e)) throw;
        sldb->Rollback();
        QTimer::singleShot(0, this, [this, e] { reportCatalogError(e); });
    }
}

void TfrmMain::getfile() {
    // What the previous folder's fill left free in the heap is handed back before the next one starts.
    tilememory::giveBack();
    try {
        preparePathSum();
        // A refresh stays on the page it was on.
        const int page = scan.listing.folder == folderscan::trimmedPath(PicPath) ? scan.listing.page : 0;
        lastMerge = folderscan::getfile(PicPath, *MyList, scan, *this, page);
    } catch (const SqliteError& e) {
        reportCatalogError(e);
    }
}

void TfrmMain::retryCommit() {
    // The view's last tile found a reader holding the catalog, and no later tile will try again: what was
    // made would wait uncommitted for the next view, and the failed commit keeps new readers out meanwhile.
    if (!sldb || shutDown_ || closePending_ || !sldb->IsTransactionOpen()) return;
    if (jobDepth_ > 0) { // not in the middle of a job's own transaction work
        QTimer::singleShot(kCommitRetryMs, this, &TfrmMain::retryCommit);
        return;
    }
    try {
        catalogsql::commitIfDue(*sldb, 0);
    } catch (const SqliteError& e) {
        if ((e.code() & 0xff) == SQLITE_BUSY)
            QTimer::singleShot(kCommitRetryMs, this, &TfrmMain::retryCommit);
        else
            reportCatalogError(e);
    }
}

void TfrmMain::reportCatalogError(const SqliteError& e) {
    // A lock passes: what is shown meanwhile is not stored, and storing goes on once it is gone.
    reportCatalogText(isLock(e)
                          ? QStringLiteral("图库正被其他程序占用：占用期间显示的缩略图暂不保存，占用解除后"
                                           "照常保存。图片照常显示。")
                          : QStringLiteral("图库出错，缩略图不会保存（图片照常显示）：%1").arg(e.userText()));
}

void TfrmMain::reportCatalogText(const QString& text) {
    // The pictures are shown from their files all the same; a catalog that stays unwritable (read-only,
    // locked by another program, a table of another layout) would otherwise repeat this at every folder.
    if (catalogErrorShown_) return;
    catalogErrorShown_ = true;
    whenIdle([this, text] { msg(text); });
}

void TfrmMain::ZoomBox() {
    layoutTiles();
    processMessages();
}

void TfrmMain::layoutTiles() {
    sbarMainV->setValue(0);
    const QSize tile =
        thumbgeom::tileSize(Config->TI_W, Config->TI_H, Config->TI_BW, Config->TI_NAME > 0, Config->TI_FONTH);
    const gridlayout::Metrics m{Config->TI_W, tile.width() + Config->TI_X, tile.height() + Config->TI_Y};
    const auto pos = gridlayout::positions(MyList->Count, scbMain->width(), m);
    for (int k = 0; k < MyList->Count; ++k)
        MyList->ImageList[k]->SetPosition(pos[k].x(), pos[k].y());
    updateScrollRange();
    followView();
}

void TfrmMain::followView() {
    if (!MyList) return;
    const auto [first, last] = scbMain->tilesInSight();
    MyList->setView(first, last);
    // Between fill steps the read-ahead turns to the tiles now in sight at once; a step under way (or a
    // listing rebuilding the tiles) does so at its next tile.
    if (jobDepth_ == 0 && !commandRunning_ && !shutDown_ && MyList->Index < MyList->Count) {
        ThumbPrefetch& ahead = ThumbPrefetch::instance();
        ahead.scheduleAhead(MyList->fillOrder(ahead.depth()));
    }
}

// Runs inside Qt's resize handling, where letting other events run could delete widgets being shown.
void TfrmMain::scbMainResize() {
    if (MyList) layoutTiles();
}

void TfrmMain::updateScrollRange() {
    scbMain->updateScrollRange();
}

void TfrmMain::wakeThumbnails() {
    MyThread->Wake();
}

void TfrmMain::ClearStatusBar() {
    for (QLabel* l : {spl1, spl2, spl3, spl4, spl5})
        l->clear();
}

void TfrmMain::showCounts(int files, qint64 totalBytes) {
    spl1->setText(QString::number(files) + QStringLiteral(" Files"));
    spl2->setText(folderscan::megabytesText(totalBytes));
    const int pages = scan.listing.folder == MyList->Path ? scan.listing.pageCount() : 0;
    palPages->setVisible(pages > 1);
    if (pages > 1) {
        lblPage->setText(QStringLiteral("第 %1/%2 页").arg(scan.listing.page + 1).arg(pages));
        btnPrevPage->setEnabled(scan.listing.page > 0);
        btnNextPage->setEnabled(scan.listing.page + 1 < pages);
    }
}

bool TfrmMain::reopenCatalogAround(const std::function<bool()>& swap) {
    if (!sldb || catalogInMemory_) return false;
    try {
        catalogsql::commitAll(*sldb);
    } catch (const SqliteError&) {
        sldb->Rollback();
    }
    sldb.reset();
    const bool swapped = swap();
    bool damaged = false;
    const QString error = openCatalog(&damaged);
    if (!error.isEmpty()) {
        // Never left without a catalog: the pictures are shown all the same, nothing is stored.
        sldb = std::make_unique<SqliteDb>(QStringLiteral(":memory:"));
        catalogInMemory_ = true;
        preparePathSum();
        reportCatalogText(QStringLiteral("图库无法再打开（%1），本次运行不再保存缩略图。").arg(error));
        return false;
    }
    try {
        sldb->BeginTransaction();
    } catch (const SqliteError&) {
    }
    return swapped;
}

bool TfrmMain::turnPage(int step, std::function<void()> then) {
    if (commandRunning_ || shutDown_ || scan.listing.folder != MyList->Path || scan.listing.pageCount() < 2)
        return false;
    // One turn at a time: keys pressed while one waits do not skip pages.
    if (pageTurnWaiting_) return true;
    // A job (a fill step letting messages run) holds the tiles: the turn waits for it, and only a viewer
    // still open on this folder wants it then.
    if (jobDepth_ > 0) {
        pageTurnWaiting_ = true;
        whenIdle([this, step, then = std::move(then), folder = MyList->Path] {
            pageTurnWaiting_ = false;
            if (Form2 && Form2->isVisible() && MyList->Path == folder) turnPage(step, then);
        });
        return true;
    }
    const int pages = scan.listing.pageCount();
    const int page = ((scan.listing.page + step) % pages + pages) % pages;
    runJob([&] {
        try {
            folderscan::showPage(*MyList, scan, *this, page);
        } catch (const SqliteError& e) {
            reportCatalogError(e);
        }
        return false;
    });
    if (MyList->Count < 1 || scan.listing.page != page) return false;
    then();
    return true;
}

bool TfrmMain::stepPage(int step, bool atEnd) {
    return showFolderPage(scan.listing.page + step, atEnd);
}

bool TfrmMain::showFolderPage(int page, bool atEnd) {
    if (scan.listing.folder.isEmpty() || scan.listing.folder != MyList->Path || page < 0 ||
        page >= scan.listing.pageCount())
        return false;
    if (page == scan.listing.page && pendingPage_ < 0) return true;
    pendingPage_ = page;
    pendingPageAtEnd_ = atEnd;
    PicPath = MyList->Path;
    GetFileThread->Wake();
    return true;
}

void TfrmMain::setGauge(int maximum, int value) {
    Gauge1->setRange(0, std::max(1, maximum));
    Gauge1->setValue(value);
}

void TfrmMain::gaugeStep(int steps) {
    Gauge1->setValue(std::min(Gauge1->value() + steps, Gauge1->maximum()));
    // Called once per fill step: the thumbnails made so far are stored every few seconds, not only when
    // the view changes, so a crash or power loss costs little.
    if (!sldb) return;
    // The last tile of a view commits at once: nothing made may wait for the next view.
    const bool last = Gauge1->value() >= Gauge1->maximum();
    try {
        catalogsql::commitIfDue(*sldb, last ? 0 : catalogsql::kCollectCommitMs);
    } catch (const SqliteError& e) {
        // The transaction stays open and the next tile tries again (after the last one, a timer does); a
        // reader that holds the file for a moment (busy) is no reason to alarm anybody.
        if ((e.code() & 0xff) != SQLITE_BUSY)
            reportCatalogError(e);
        else if (last)
            QTimer::singleShot(kCommitRetryMs, this, &TfrmMain::retryCommit);
    }
    if (const auto writeBackError = catalogsql::takeWriteBackError()) reportCatalogError(*writeBackError);
}

// --- tiles --------------------------------------------------------------------------------------------

void TfrmMain::paintBox(TMyBox* box) {
    scbMain->paintBoxNow(box);
}

void TfrmMain::updateBox(TMyBox* box) {
    scbMain->updateBox(box);
}

void TfrmMain::showSelection(const QString& name, const QString& size, const QString& fileSize) {
    spl3->setText(name);
    spl4->setText(size);
    spl5->setText(fileSize);
}

void TfrmMain::focusGrid() {
    scbMain->setFocus();
}

void TfrmMain::unselectAllTiles() {
    for (int i = 0; i < scan.MaxView; ++i)
        if (MyList->ImageList[i]) MyList->ImageList[i]->UnSelect();
}

void TfrmMain::openViewer(TMyImage* tile) {
    if (!Form2 || Form2->Work) return;
    Form2->Work = true;
    // Inside a worker job the opening waits, and a scan may meanwhile sort and renumber the tiles: the
    // tile's place is looked up when the opening runs. The tile is only compared, never touched, as the
    // list may have been freed by then.
    whenIdle([this, tile] { openTile(tile); });
}

void TfrmMain::openTile(const TMyImage* tile) {
    if (!Form2) return;
    int index = -1;
    if (MyList)
        for (int i = 0; i < MyList->Count && index < 0; ++i)
            if (MyList->ImageList[i] == tile) index = i;
    Form2->ShowPic(0, index); // -1 (the tile left the view) opens nothing and clears Work
}

void TfrmMain::openArguments(const QStringList& paths) {
    // The viewer and the dialogs work on the shown tiles: a folder change waits until they are closed, and
    // one that comes inside a worker job waits for the job.
    if (QApplication::activeModalWidget() || commandRunning_) {
        QTimer::singleShot(200, this, [this, paths] { openArguments(paths); });
        return;
    }
    if (jobDepth_ > 0) {
        whenIdle([this, paths] { openArguments(paths); });
        return;
    }
    const startargs::Target target = startargs::resolve(paths);
    if (!target.problems.isEmpty()) msg(target.problems.join(QLatin1Char('\n')));
    if (target.folder.isEmpty() || shutDown_) return;
    pendingPicture_ = target.picture;
    pendingRescanned_ = false;
    if (!tvDriTree->selectPath(target.folder)) tvDriTreeChange(QDir::cleanPath(target.folder));
    // Already shown and no scan to come: the picture's tile is there now. (A scan that has just ended counts
    // as over, though its thread may not have parked yet: no later scan would open the picture.)
    if (MyList->Path == target.folder && !GetFileThread->JobAhead()) openPendingPicture();
}

void TfrmMain::openPendingPicture() {
    if (pendingPicture_.isEmpty() || !MyList) return;
    const QString folder = pendingPicture_.left(pendingPicture_.lastIndexOf(QLatin1Char('/')) + 1);
    if (MyList->Path != folder) return; // another folder's scan ended first; ours comes later
    const QString picture = std::exchange(pendingPicture_, QString());
    for (int i = 0; i < MyList->Count; ++i)
        if (MyList->ImageList[i]->FileName == picture) {
            openViewer(MyList->ImageList[i]);
            return;
        }
    // On another page of the folder: that page is shown, then the picture opened.
    if (scan.listing.folder == MyList->Path) {
        const int page = scan.listing.pageOf(picture.mid(folder.size()));
        if (page >= 0 && page != scan.listing.page && showFolderPage(page)) {
            pendingPicture_ = picture;
            return;
        }
    }
    // Saved into the folder after it was scanned: the folder is scanned again, once, and the picture opened.
    if (!pendingRescanned_) {
        pendingRescanned_ = true;
        pendingPicture_ = picture;
        reloadpath();
        return;
    }
    whenIdle([this, picture] { msg(QStringLiteral("%1 不在显示的缩略图中").arg(picture)); });
}

void TfrmMain::showImage() {
    if (MyList->Count < 1 || !Form2) return;
    for (int i = 0; i < MyList->Count; ++i) {
        if (MyList->ImageList[i]->SelectFlag > 0) {
            whenIdle([this, tile = MyList->ImageList[i]] { openTile(tile); });
            return;
        }
    }
}

void TfrmMain::playImage() {
    if (MyList->Count >= 1 && Form2)
        whenIdle([] {
            if (Form2) Form2->ShowPic(1, 0);
        });
}

void TfrmMain::FormKeyPress(QChar key) {
    if (key.unicode() != 1) return;
    for (int i = 0; i < MyList->Count; ++i)
        MyList->ImageList[i]->Select();
}

void TfrmMain::FormMouseWheel(int delta) {
    const int step = gridlayout::wheelStep(Config->TI_H);
    sbarMainV->setValue(sbarMainV->value() + (delta < 0 ? step : -step));
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e) {
    // The window sees its keys before the focused control; Ctrl+A is not consumed. A key event is offered
    // to the focused widget first and then to its parents, so only that first delivery counts.
    if (walking_ && (e->type() == QEvent::Close ? watched == this
                                                : e->type() == QEvent::KeyPress &&
                                                      static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape))
        stopWalk_ = true;
    if (e->type() == QEvent::KeyPress && started_ && !shutDown_) {
        QWidget* focus = QApplication::focusWidget();
        QWidget* first = focus ? focus : this;
        if (watched == first && first->window() == this) {
            const auto* k = static_cast<QKeyEvent*>(e);
            // Ctrl+A by the key, whatever letter the active layout puts on it.
            const bool ctrlA = inputmap::commandKey(k->key(), k->nativeScanCode()) == Qt::Key_A &&
                               (k->modifiers() & Qt::ControlModifier);
            if (ctrlA)
                FormKeyPress(QChar(1));
            else if (!k->text().isEmpty())
                FormKeyPress(k->text().at(0));
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

// --- tool bar commands ----------------------------------------------------------------------------------

int TfrmMain::panelWidth() const {
    return sptLeft->sizes().value(0);
}

void TfrmMain::setPanelWidth(int width) {
    width = std::max(width, 1);
    palDirTree->setMinimumWidth(std::min(kMinPanelWidth, width));
    const int total = std::max(sptLeft->width(), this->width()) - sptLeft->handleWidth();
    sptLeft->setSizes({width, std::max(1, total - width)});
}

void TfrmMain::sptLeftMoved() {
    // Collapsing and a small stored width may leave the panel narrower than 60; a drag never does.
    palDirTree->setMinimumWidth(kMinPanelWidth);
    if (panelWidth() < kMinPanelWidth) setPanelWidth(kMinPanelWidth);
}

void TfrmMain::btnCloseDirClick() {
    if (!panelCollapsed_) {
        panelCollapsed_ = true;
        btnCloseDir->setIcon(toolIcon(10));
        Config->TSYS_DIRW = panelWidth();
        setPanelWidth(1);
    } else {
        panelCollapsed_ = false;
        btnCloseDir->setIcon(toolIcon(9));
        setPanelWidth(Config->TSYS_DIRW < 200 ? 200 : Config->TSYS_DIRW);
    }
}

void TfrmMain::applySkinIndex(int index) {
    if (index >= 0 && index < skinCount()) skinIndex_ = index;
    applySkin(skinIndex_);
    Config->TI_BC = skinAt(skinIndex_).cbtnshadow;
    Config->TI_DC = skinAt(skinIndex_).cbtntext;
    fitStatusPanels();
    scbMain->update();
}

void TfrmMain::btnSkinClick() {
    applySkinIndex(skinIndex_ < 3 ? skinIndex_ + 1 : 0);
    reloadpath();
}

void TfrmMain::btnConfigClick() {
    if (!MyThread->IsParked() || !GetFileThread->IsParked()) {
        // Clicked while a scan let messages run: the box waits for the scan job, so it does not hold it.
        whenIdle([this] { msg(QStringLiteral("加载图片时不能设置参数")); });
        return;
    }
    TfrmSetup setup(this);
    if (setup.exec() == QDialog::Accepted && !MyList->Path.isEmpty()) {
        // A thumbnail size used before may have a table of an older version.
        searchindex::ensure(*sldb, Config->TI_W, Config->TI_H, this);
        freeTiles(scan.MaxView);
        scan.MaxView = 0;
        MyList->Count = 0;
        PicPath = MyList->Path;
        startgetfile();
    }
}

void TfrmMain::btnImgZoomClick() {
    whenIdle([this] {
        TfrmZoom zoom(this);
        zoom.exec();
    });
}

void TfrmMain::btnCheckClick() {
    whenIdle([this] {
        TfrmCheck check(this);
        check.exec();
    });
}

void TfrmMain::btnAboutClick() {
    whenIdle([this] {
        TfrmAbout about(this);
        about.exec();
    });
}

void TfrmMain::msg(const QString& str) {
    msgbox::inform(str, this);
}

bool TfrmMain::msgConfirm(const QString& str) {
    return msgbox::confirm(str, this);
}
