#pragma once

#include "listing/CatalogSeek.h"
#include "listing/FolderScan.h"
#include "listing/TreeListing.h"
#include "thumbs/MyBox.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QEventLoop;
class QLabel;
class QProgressBar;
class QScrollBar;
class QSplitter;
class QToolButton;
class QWidget;
class SqliteDb;
class SqliteError;
class TFolderTree;
class TGetFileThread;
class TMyThread;
class ThumbGrid;

class TfrmMain : public QMainWindow, public TileEnvironment, public folderscan::CommandHost {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Finds the data folder, reads the configuration, opens the catalog, starts the workers and restores the
    // last session. On failure `error` names the path and the reason; the window must not be shown then.
    bool Startup(QString* error);
    QString GetSpecialFolder() const;

    void showImage();
    void playImage();
    void ClearStatusBar();
    void msg(const QString& str);
    bool msgConfirm(const QString& str);
    void startgetfile();
    void reloadpath();
    void getfile();
    void ZoomBox();
    // The whole tree below `path` in one view; a catalog error is shown once the window is back.
    void getallfile(const QString& path);
    // Runs strSeekSQL and shows what it found (the search without the dialog).
    void SQLSeek();
    int SkinIndex() const { return skinIndex_; }
    // Shows what the command line or a second start handed over: selects the folder, opens the picture in the
    // viewer once its folder is shown, and says which paths could not be used.
    void openArguments(const QStringList& paths);

    // State shared with the rest of the program.
    bool ThreadFinished = false;
    bool GetFileThreadFinished = false;
    TMyThread* MyThread = nullptr;
    TGetFileThread* GetFileThread = nullptr;
    QString dbPath;
    QString dbFile;
    std::unique_ptr<SqliteDb> sldb;
    folderscan::ScanState scan;
    catalogseek::SeekStatement strSeekSQL; // the statement the search dialog built, with its values
    treelisting::ListingOptions ListingOptions;
    QString PicPath;
    folderscan::MergeStats lastMerge; // of the last folder scan
    bool QuietClose = false;          // set when the session asks the program to end: report to stderr
    bool InJob() const { return jobDepth_ > 0; }

    // Controls.
    QToolButton *btnView, *btnMove, *btnRefresh, *btnGetAll, *btnSeek, *btnImgZoom, *btnCloseDir, *btnSkin,
        *btnConfig, *btnCheck, *btnAbout, *btnExit;
    TFolderTree* tvDriTree = nullptr;
    QWidget* palDirTree = nullptr;
    QSplitter* sptLeft = nullptr;
    QWidget* palMain = nullptr;
    ThumbGrid* scbMain = nullptr;
    QScrollBar* sbarMainV = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QLabel *spl1, *spl2, *spl3, *spl4, *spl5;
    QWidget* palPages = nullptr; // the page bar, shown for a folder of more than one page
    QToolButton *btnPrevPage = nullptr, *btnNextPage = nullptr;
    QLabel* lblPage = nullptr;

    // No catalog file could be made: this run keeps its thumbnails in memory.
    bool catalogInMemory() const { return catalogInMemory_; }
    // Closes the catalog, runs `swap` on its file, opens it again (also after a failed swap) with a
    // transaction open for the write-backs. Returns what swap returned, false when the catalog did not open
    // again.
    bool reopenCatalogAround(const std::function<bool()>& swap);

    // The folder's next (+1) or previous (-1) page, or page `page` (0-based) of it. True when there is one.
    // `atEnd`: the page is shown scrolled to its last row (paging backwards with the keyboard).
    bool stepPage(int step, bool atEnd = false);
    bool showFolderPage(int page, bool atEnd = false);

    // Runs work that holds the tiles (a worker's step, a page turn); what it lets run meanwhile and what must
    // not run inside it waits for its end.
    bool runJob(const std::function<bool()>& job);

    // TileEnvironment
    void paintBox(TMyBox* box) override;
    void updateBox(TMyBox* box) override;
    SqliteDb* catalog() override { return sldb.get(); }
    void processMessages() override;
    void gaugeStep(int steps) override;
    void showSelection(const QString& name, const QString& size, const QString& fileSize) override;
    void focusGrid() override;
    void unselectAllTiles() override;
    void openViewer(TMyImage* tile) override;
    bool turnPage(int step, std::function<void()> then) override;

    // ScanHost
    SqliteDb& db() override { return *sldb; }
    void clearStatusBar() override { ClearStatusBar(); }
    void showCounts(int files, qint64 totalBytes) override;
    void setGauge(int maximum, int value) override;
    void zoomBox() override { ZoomBox(); }
    void updateScrollRange() override;
    void wakeThumbnails() override;
    // CommandHost
    void pauseThumbnails() override;
    void setBusy(bool busy, bool hideGrid) override;
    bool walkProgress(int folders, int pictures) override;
    bool seekProgress() override;

public slots:
    void tvDriTreeChange(const QString& path);
    void scbMainResize();
    void btnRefreshClick() { reloadpath(); }
    void btnGetAllClick();
    void btnSeekClick();
    void btnCloseDirClick();
    void btnSkinClick();
    void btnConfigClick();
    void btnAboutClick();
    void btnImgZoomClick();
    void btnCheckClick();
    void btnExitClick() { close(); }
    void ThreadDone();
    void GetFileThreadDone();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool event(QEvent* e) override;

private:
    void buildLayout();
    void layoutTiles();
    QToolButton* addToolButton(const QString& name, const QString& hint, int image);
    void applySkinIndex(int index);
    void fitStatusPanels();
    void setPanelWidth(int width);
    void sptLeftMoved();
    int panelWidth() const;
    void FormKeyPress(QChar key);
    void FormMouseWheel(int delta);
    void followView();
    void shutdown();
    void whenIdle(std::function<void()> command);
    void runIfOpen(const std::function<void()>& command);
    void waitForWorkers();
    void closeWarning(const QString& text);
    void sanitizeGridSettings();
    void restoreWindowPlace();
    void fitFrameToScreen();
    QString openCatalog(bool* damaged);
    QString setCatalogAside();
    void reportCatalogError(const SqliteError& e);
    void reportCatalogText(const QString& text);
    static bool isLock(const SqliteError& e);
    void preparePathSum();
    void retryCommit();
    static constexpr int kCommitRetryMs = 250;
    void freeTiles(int count);
    void runCommand(const std::function<void()>& command);
    void openTile(const TMyImage* tile);
    void showCommandNote(const QString& note);
    void openPendingPicture();

    int skinIndex_ = 0;
    bool panelCollapsed_ = false;
    bool shutDown_ = false;
    bool started_ = false;
    bool frameFitPending_ = false; // the restored place is fitted again once the window manager has framed it
    bool configUnreadable_ = false;
    bool settingsUnsaved_ = false;
    bool catalogInMemory_ = false; // no catalog file could be made: this run's catalog lives in memory // the
                                   // data folder cannot be written, which the user was told at start
    bool catalogErrorShown_ = false;
    bool pathSumReady_ = false; // the folder table exists (made late when the catalog was locked at start)
    int jobDepth_ = 0;
    bool closePending_ = false;
    std::vector<std::function<void()>> afterJob_;
    QObject* jobRunner_ = nullptr;
    QString commandNote_;         // what the last listing or search said in the status bar
    bool commandRunning_ = false; // a listing or search: worker jobs that arrive meanwhile do nothing
    bool walking_ = false;
    bool stopWalk_ = false;
    QEventLoop* workersWait_ = nullptr; // the shutdown's wait for the workers' end handlers
    QPointer<QWidget> focusBeforeBusy_; // given the focus back when a listing or search ends
    bool pageTurnWaiting_ = false;      // a viewer's page turn waits for the job holding the tiles
    int pendingPage_ = -1;              // the page of the shown folder the folder-scan worker is to show next
    bool pendingPageAtEnd_ = false;     // ... scrolled to its last row
    QString pendingPicture_; // handed over before its folder was shown: opened after that folder's scan
    bool pendingRescanned_ = false; // the folder was scanned again to find it
};

extern TfrmMain* frmMain;
