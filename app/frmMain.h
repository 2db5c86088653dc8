#pragma once

#include "catalog/FolderScan.h"
#include "thumbs/MyBox.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QScrollBar;
class QSplitter;
class QToolButton;
class QWidget;
class SqliteDb;
class TFolderTree;
class TGetFileThread;
class TMyThread;
class ThumbGrid;

class TfrmMain : public QMainWindow, public TileEnvironment, public folderscan::ScanHost {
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
    int SkinIndex() const { return skinIndex_; }

    // State shared with the rest of the program.
    bool ThreadFinished = false;
    bool GetFileThreadFinished = false;
    TMyThread* MyThread = nullptr;
    TGetFileThread* GetFileThread = nullptr;
    QString dbPath;
    QString dbFile;
    std::unique_ptr<SqliteDb> sldb;
    folderscan::ScanState scan;
    QString strSeekSQL;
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

    // TileEnvironment
    void paintBox(TMyBox* box) override;
    SqliteDb* catalog() override { return sldb.get(); }
    void processMessages() override;
    void gaugeStep() override;
    void showSelection(const QString& name, const QString& size, const QString& fileSize) override;
    void focusGrid() override;
    void unselectAllTiles() override;
    void openViewer(int listIndex) override;

    // ScanHost
    SqliteDb& db() override { return *sldb; }
    void clearStatusBar() override { ClearStatusBar(); }
    void showCounts(int files, qint64 totalBytes) override;
    void setGauge(int maximum, int value) override;
    void zoomBox() override { ZoomBox(); }
    void updateScrollRange() override;
    void wakeThumbnails() override;

public slots:
    void tvDriTreeChange(const QString& path);
    void scbMainResize();
    void btnRefreshClick() { reloadpath(); }
    void btnCloseDirClick();
    void btnSkinClick();
    void btnConfigClick();
    void btnAboutClick();
    void btnExitClick() { close(); }
    void ThreadDone() { ThreadFinished = true; }
    void GetFileThreadDone() { GetFileThreadFinished = true; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildLayout();
    void layoutTiles();
    QToolButton* addToolButton(const QString& name, const QString& hint, int image);
    void applySkinIndex(int index);
    void setPanelWidth(int width);
    int panelWidth() const;
    void FormKeyPress(QChar key);
    void FormMouseWheel(int delta);
    void shutdown();
    bool runJob(const std::function<bool()>& job);
    void whenIdle(std::function<void()> command);
    void closeWarning(const QString& text);
    void sanitizeGridSettings();
    void restoreWindowPlace();
    QString openCatalog(bool* damaged);
    QString setCatalogAside();
    void reportCatalogError(const QString& reason);
    void freeTiles(int count);

    int skinIndex_ = 0;
    bool panelCollapsed_ = false;
    bool shutDown_ = false;
    bool started_ = false;
    bool configUnreadable_ = false;
    bool catalogErrorShown_ = false;
    int jobDepth_ = 0;
    bool closePending_ = false;
    std::vector<std::function<void()>> afterJob_;
    QObject* jobRunner_ = nullptr;
};

extern TfrmMain* frmMain;
