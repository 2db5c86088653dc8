// The viewer on big photographs, through the real window: how long a step takes from the key to the
// picture on screen (not read ahead, read ahead), what the decodes cost, and resident memory before the
// viewer opens, after ten pictures and after it closes.
//
//   veldrin_viewer_bench <folder of 4000 x 3000 JPEGs> [--windowed WxH]
//
// Run it on a display of 1920 x 1080 (scripts/bench uses a virtual one); full screen unless --windowed.

#include "app/Config.h"
#include "catalog/CatalogSql.h"
#include "catalog/FolderScan.h"
#include "catalog/SqliteDb.h"
#include "thumbs/ImageServices.h"
#include "thumbs/MyBox.h"
#include "thumbs/TileMemory.h"
#include "viewer/Form2.h"
#include "viewer/MyView.h"
#include "viewer/PictureDecode.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

class BenchHost : public folderscan::ScanHost, public TileEnvironment {
public:
    explicit BenchHost(SqliteDb& db) : db_(db) {}
    SqliteDb& db() override { return db_; }
    void processMessages() override {}
    void clearStatusBar() override {}
    void showCounts(int, qint64) override {}
    void setGauge(int, int) override {}
    void zoomBox() override {}
    void updateScrollRange() override {}
    void wakeThumbnails() override {}
    void paintBox(TMyBox*) override {}
    SqliteDb* catalog() override { return &db_; }
    void gaugeStep(int) override {}
    void showSelection(const QString&, const QString&, const QString&) override {}
    void focusGrid() override {}
    void unselectAllTiles() override {}
    void openViewer(TMyImage*) override {}

private:
    SqliteDb& db_;
};

double residentMegabytes() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

struct Series {
    std::vector<double> ms;
    void print(const char* what) {
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        std::printf("  %-48s median %7.1f ms   worst %7.1f ms   (%zu)\n", what, ms[ms.size() / 2], ms.back(),
                    ms.size());
        std::fflush(stdout);
    }
};

double msSince(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

void idle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A key handed to the viewer; the step has decoded, rendered and painted the picture when it returns.
double timeKey(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QElapsedTimer t;
    t.start();
    QApplication::sendEvent(Form2, &press);
    QApplication::sync(); // the paint has reached the display server
    const double ms = msSince(t);
    QApplication::sendEvent(Form2, &release);
    return ms;
}

// Makes the next picture's file look just written, so nothing read ahead for it can be used.
void touchNext(int& touches) {
    const QString path = MyList->ImageList[(Form2->PicIndex + 1) % MyList->Count]->FileName;
    QFile f(path);
    if (f.open(QIODevice::ReadWrite))
        f.setFileTime(QDateTime::currentDateTime().addSecs(++touches), QFileDevice::FileModificationTime);
}

void backdateAll() {
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    for (int i = 0; i < MyList->Count; ++i) {
        QFile f(MyList->ImageList[i]->FileName);
        if (f.open(QIODevice::ReadWrite)) f.setFileTime(old, QFileDevice::FileModificationTime);
    }
}

void partsOfAStep(const QString& path, QSize visible) {
    Series full, reduced;
    const viewrender::RenderKey key{0, visible, 0xffffffff, 1};
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        imgsvc::openPicture(path);
        full.ms.push_back(msSince(t));
        t.restart();
        viewdecode::decodeFor(path, key);
        reduced.ms.push_back(msSince(t));
    }
    const QSize pic = viewdecode::decode(path).fullSize;
    const QSize size = viewdecode::decodeFor(path, key).image.size();
    std::printf("decodes of a %dx%d JPEG for %dx%d:\n", pic.width(), pic.height(), visible.width(),
                visible.height());
    full.print("full decode");
    reduced.print(qPrintable(QStringLiteral("reduced decode (%1x%2)").arg(size.width()).arg(size.height())));
}

} // namespace

int main(int argc, char** argv) {
    tilememory::tuneAllocator();
    QApplication app(argc, argv);
    imgsvc::startup();
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: veldrin_viewer_bench <folder> [--windowed WxH]\n");
        return 2;
    }
    const int windowed = args.indexOf(QStringLiteral("--windowed"));

    // A copy of a dozen pictures: the run changes their file times.
    QTemporaryDir data;
    const QString folder = data.filePath(QStringLiteral("photos/"));
    QDir().mkpath(folder);
    const QDir source(args.at(1));
    for (const QString& name : source.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name).mid(0, 12))
        QFile::copy(source.filePath(name), folder + name);
    Config = new TConfig(data.filePath(QStringLiteral("Veldrin.INI")));
    auto* db = new SqliteDb(data.filePath(QStringLiteral("VurErev01.db")));
    catalogsql::createPathSum(*db);
    MyList = new TMyList;
    BenchHost host(*db);
    TileEnv = &host;
    folderscan::ScanState state;
    folderscan::getfile(folder, *MyList, state, host);
    if (MyList->Count < 12) {
        std::fprintf(stderr, "need at least 12 pictures in %s\n", qPrintable(folder));
        return 2;
    }
    backdateAll();
    Config->TS_FullScreen = windowed < 0;
    Config->TS_Zoom = 0;
    Form2 = new TForm2;
    if (windowed > 0) {
        const QStringList wh = args.value(windowed + 1).split(QLatin1Char('x'));
        Form2->resize(wh.value(0).toInt(), wh.value(1).toInt());
    }
    tilememory::giveBack();
    const double before = residentMegabytes();
    double afterTen = 0;
    int touches = 0;

    QTimer::singleShot(0, [&] {
        idle(1500); // shown, the neighbours read ahead
        const QSize surface = Form2->Image1->deviceSize();
        std::printf("viewer %s, surface %dx%d device pixels, %d pictures:\n",
                    windowed > 0 ? "windowed" : "full screen", surface.width(), surface.height(), MyList->Count);
        Series cold, warm, back;
        for (int i = 0; i < 5; ++i) {
            touchNext(touches);
            idle(300);
            cold.ms.push_back(timeKey(Qt::Key_Space));
        }
        for (int i = 0; i < 5; ++i) {
            const QString next = MyList->ImageList[(Form2->PicIndex + 1) % MyList->Count]->FileName;
            QElapsedTimer wait;
            wait.start();
            while (!Form2->preload().isReady(next) && wait.elapsed() < 5000)
                idle(10);
            warm.ms.push_back(timeKey(Qt::Key_Space));
        }
        afterTen = residentMegabytes();
        for (int i = 0; i < 4; ++i) {
            idle(800);
            timeKey(Qt::Key_Space);
            back.ms.push_back(timeKey(Qt::Key_Backspace));
        }
        cold.print("key to picture, not read ahead");
        warm.print("key to picture, read ahead");
        back.print("key to picture, back to the one just left");
        const PicturePreload::Stats& s = Form2->preload().stats();
        std::printf("  read-ahead: %d used, %d missed, %d skipped for the budget; holds %.1f MB\n", s.hits,
                    s.misses, s.skipped, Form2->preload().heldBytes() / 1048576.0);
        Form2->close();
    });
    Form2->ShowPic(0, 0);
    idle(200);
    const double after = residentMegabytes();
    std::printf("resident memory: before opening %.1f MB, after ten pictures %.1f MB, after closing %.1f MB "
                "(%+.1f MB)\n",
                before, afterTen, after, after - before);
    partsOfAStep(MyList->ImageList[0]->FileName, QSize(1920, 1080));

    delete Form2;
    Form2 = nullptr;
    TileEnv = nullptr;
    for (int i = 0; i < state.MaxView; ++i)
        delete MyList->ImageList[i];
    delete MyList;
    delete db;
    delete Config;
    return 0;
}
