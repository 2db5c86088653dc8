// Drives the real program headless on a folder: the main window with its folder scan worker, thumbnail worker
// and read-ahead, exactly as a user's visit runs them. For a cold visit (empty catalog) and a warm one
// (second visit) it prints the pictures, wall seconds, pictures per second and peak memory, and how late a 10
// ms timer on the user-interface thread fired while the thumbnails filled (how long the window could not
// answer). Each visit runs in a process of its own so that its peak memory is its own. Last, the two decodes
// a JPEG thumbnail may take are timed against each other on one thread.
//
//   veldrin_bench <folder> [--size WxH] [--exif] [--heic-webp] [--cold-only]    (--exif, --heic-webp: with
//                  those settings on; --cold-only: the cold visit alone)
//   veldrin_bench <folder> --jumps    a cold visit, then End, the middle, or the wheel: how long the tiles
//                  in sight wait for their thumbnails
//   veldrin_bench <folder> --tiles    on a 1920 x 1080 screen: the window on an empty folder, then a cold and
//                  a warm visit: the tiles' memory and the paint times while scrolling
//   veldrin_bench --make-photos <folder> <count> <W>x<H>    photo-like JPEGs (noise over gradients)
//   veldrin_bench --make-progressive <folder> <count> <W>x<H>    the same, progressive (two scan scripts)
//   veldrin_bench --make-mixed <folder>    baseline and progressive JPEGs and PNGs, a few of 24 megapixels
//   veldrin_bench --make-phone <folder> <count> <W>x<H>    phone-like JPEGs: landscape pixels, EXIF
//                  orientation 6
//   veldrin_bench --make-heic <folder> <count> <W>x<H>    the same pictures as HEIC (heic/) and as JPEG
//                  (jpeg/)
//   veldrin_bench --make-many <folder> <count> <W>x<H>    a large folder of hard links to a hundred photos

#include "PhotoLike.h"
#include "ProcessMemory.h"
#include "StartWindow.h"
#include "app/ThumbGrid.h"
#include "app/Workers.h"
#include "app/frmMain.h"
#include "catalog/CatalogSql.h"
#include "catalog/SqliteDb.h"
#include "core/Config.h"
#include "imaging/ImageServices.h"
#include "imaging/JpegEighth.h"
#include "support/ExifFixtures.h"
#include "support/HeifFixtures.h"
#include "support/PictureFixtures.h"
#include "thumbs/GridLayout.h"
#include "thumbs/MyBox.h"
#include "thumbs/ThumbGeometry.h"
#include "thumbs/TileCache.h"
#include "thumbs/TileMemory.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using folderscan::kPageSize;

namespace {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void report(const char* what, int pictures, double seconds) {
    std::printf("%-5s %5d pictures  %8.3f s  %8.1f pictures/s  peak %7.1f MB\n", what, pictures, seconds,
                seconds > 0 ? pictures / seconds : 0.0, peakMegabytes());
    std::fflush(stdout);
}

// How late each tick of a 10 ms timer on the user-interface thread fires.
class LatencyProbe {
public:
    LatencyProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) lateMs_.push_back(std::max(0.0, (now - last_) / 1e6 - 10.0));
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = -1;
        lateMs_.clear();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double percentile(double p) const {
        if (lateMs_.empty()) return 0;
        std::vector<double> v = lateMs_;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
    }
    double maximum() const { return lateMs_.empty() ? 0 : *std::max_element(lateMs_.begin(), lateMs_.end()); }
    size_t ticks() const { return lateMs_.size(); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    std::vector<double> lateMs_;
};

// One visit of the folder, as the program makes it: start-up selects the folder, the scan worker scans and
// merges it, the thumbnail worker fills every tile; then the window closes (final commit).
// A tile in sight that does not show its thumbnail (yet): not filled, or its bitmap not made again yet.
bool shownEmpty(const TMyImage* tile) {
    return tile->NewImage || (tile->wantsBitmap() && !tile->Bmp);
}

int visit(const QString& folder, const QString& dataDir, const char* label, bool exif, bool heicWebp,
          double emptyGridMb) {
    qputenv("XDG_DATA_HOME", dataDir.toUtf8());
    QDir().mkpath(dataDir + QStringLiteral("/Veldrin"));
    {
        TConfig c(dataDir + QStringLiteral("/Veldrin/Veldrin.INI"));
        c.TSYS_EXIF = exif;
        c.TSYS_HEICWEBP = heicWebp;
        c.TI_PATH = folder;
        c.TSYS_LEFT = 0;
        c.TSYS_TOP = 0;
        c.TSYS_W = 1600;
        c.TSYS_H = 1000;
        c.SaveToFile();
    }
    LatencyProbe probe;
    QElapsedTimer timer;
    const double startResident = residentMegabytes();
    auto* window = new TfrmMain;
    timer.start();
    probe.start();
    if (!startAndShow(window)) return 1;
    double scanned = -1, scanLatency = 0, fillCpuStart = 0;
    // Checked from the event loop as the window would see it, sleeping in between: a busy poll here would
    // take a core from the decoders.
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, [&] {
        // The scan has ended when its worker is parked again with the folder's tiles made.
        if (scanned < 0 && MyList->Count > 0 && MyList->Path == folder && window->GetFileThread->IsParked()) {
            scanned = timer.nsecsElapsed() / 1e9;
            // The scan is one job of its own; the probe measures the fill.
            scanLatency = probe.maximum();
            probe.start();
            fillCpuStart = threadCpuSeconds();
        }
        if (scanned >= 0 && MyList->Index >= MyList->Count && window->MyThread->IsParked() &&
            window->GetFileThread->IsParked())
            loop.quit();
    });
    check.start(2);
    loop.exec();
    check.stop();
    const double filled = timer.nsecsElapsed() / 1e9;
    const double fillCpu = threadCpuSeconds() - fillCpuStart;
    probe.stop();
    const int pictures = MyList->Count;
    // What stays once the fill is over, beside what the view needs: its tiles and its stored thumbnails.
    const double peakFill = peakMegabytes();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double afterFill = residentMegabytes();
    qint64 tileBytes = 0;
    for (int i = 0; i < MyList->Count; ++i)
        if (const TMyImage* tile = MyList->ImageList[i]; tile && tile->Bmp)
            tileBytes += tile->Bmp->sizeInBytes();
    qint64 keptBytes = 0;
    int held = 0;
    for (int i = 0; i < MyList->Count; ++i)
        if (const TMyImage* tile = MyList->ImageList[i]) {
            keptBytes += tile->thumbBytes().size();
            held += tile->Bmp != nullptr;
        }
    // Tiles of pictures standing upright (taller than wide): with EXIF read, every phone portrait.
    int portraits = 0;
    for (int i = 0; i < MyList->Count; ++i)
        if (const TMyImage* tile = MyList->ImageList[i]; tile && tile->PicHeight > tile->PicWidth)
            ++portraits;
    const QString sizeTable = catalogsql::sizeTableName(Config->TI_W, Config->TI_H);
    QString paintLines;
    QElapsedTimer painting;
    painting.start();
    if (QByteArray(label) == "warm") {
        // Frames while scrolling the filled grid at a brisk pace: the scroll bar dragged from top to bottom
        // 32 px every 8 ms, then the wheel a notch every 16 ms. Each frame is painted at once and timed;
        // between frames the event loop runs (what the decode threads made comes back there), and that work
        // is timed too. A tile that comes into sight without its thumbnail on screen is timed until it has
        // it.
        QScrollBar* bar = window->sbarMainV;
        const auto frames = [&](const char* what, int step, int everyMs) {
            std::vector<double> ms, between, waits;
            std::vector<qint64> emptySince(size_t(MyList->Count), -1);
            QElapsedTimer clock;
            clock.start();
            const auto lookAtSight = [&] {
                const qint64 now = clock.nsecsElapsed();
                const auto [first, last] = window->scbMain->tilesInSight();
                for (int i = first; i <= last; ++i) {
                    qint64& since = emptySince[size_t(i)];
                    const bool empty = shownEmpty(MyList->ImageList[i]);
                    if (empty && since < 0) since = now;
                    if (!empty && since >= 0) {
                        waits.push_back((now - since) / 1e6);
                        since = -1;
                    }
                }
            };
            const auto runEvents = [&](qint64 untilNs) {
                do {
                    QElapsedTimer w;
                    w.start();
                    QCoreApplication::processEvents();
                    between.push_back(w.nsecsElapsed() / 1e6);
                    lookAtSight();
                    QThread::usleep(200);
                } while (clock.nsecsElapsed() < untilNs);
            };
            bar->setValue(0);
            runEvents(clock.nsecsElapsed() + 300'000'000);
            waits.clear();
            between.clear(); // what the jump back to the top brought is not scrolling
            const quint64 remadeBefore = TileCache::instance().remadeCount();
            qint64 due = clock.nsecsElapsed();
            for (int v = 0;; v = std::min(v + step, bar->maximum())) {
                QElapsedTimer t;
                t.start();
                bar->setValue(v);
                window->scbMain->repaint();
                ms.push_back(t.nsecsElapsed() / 1e6);
                lookAtSight();
                due += qint64(everyMs) * 1'000'000;
                runEvents(due);
                if (v >= bar->maximum()) break;
            }
            runEvents(clock.nsecsElapsed() + 500'000'000); // the last screen's tiles
            int stillEmpty = 0;
            for (const qint64 since : emptySince)
                stillEmpty += since >= 0;
            const auto p99 = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(0.99 * (v.size() - 1) + 0.5))];
            };
            const auto most = [](const std::vector<double>& v) {
                return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
            };
            const auto over = [](const std::vector<double>& v, double limit) {
                return int(std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; }));
            };
            paintLines += QString::asprintf(
                "      paint while scrolling (%s, %zu frames): p99 %.2f ms, max %.2f ms, over 8 ms %d, "
                "over 16 ms %d; the window's other work between frames: max %.2f ms\n"
                "        tiles that came into sight without their thumbnail on screen: %zu, waited p99 %.1f "
                "ms, "
                "max %.1f ms; %d still empty at the end; bitmaps made again from the bytes: %llu (%llu of "
                "them on the window's thread)\n",
                what, ms.size(), p99(ms), most(ms), over(ms, 8), over(ms, 16), most(between), waits.size(),
                p99(waits), most(waits), stillEmpty,
                static_cast<unsigned long long>(TileCache::instance().remadeCount() - remadeBefore),
                static_cast<unsigned long long>(TileCache::instance().remadeOnWindowThread()));
        };
        frames("scroll bar dragged 32 px every 8 ms", 32, 8);
        frames("wheel, a notch every 16 ms", gridlayout::wheelStep(Config->TI_H), 16);
        bar->setValue(0);
    }
    const double paintSeconds = painting.nsecsElapsed() / 1e9;
    // A folder of several pages: the next one, from the listing of the visit's scan.
    if (window->scan.listing.pageCount() > 1) {
        QElapsedTimer turn;
        turn.start();
        window->stepPage(1);
        while (!(MyList->Count > 0 && MyList->ImageList[0]->PicIndex == kPageSize &&
                 MyList->Index >= MyList->Count && window->MyThread->IsParked() &&
                 window->GetFileThread->IsParked()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        std::printf("      page 2 of %d (%d pictures of %d) shown and drawn %.3f s after the turn\n",
                    window->scan.listing.pageCount(), MyList->Count, int(window->scan.listing.entries.size()),
                    turn.nsecsElapsed() / 1e9);
    }
    window->close();
    delete window;
    const double seconds = timer.nsecsElapsed() / 1e9;
    report(label, pictures, filled);
    std::printf("      (scan and merge %.3f s, thumbnails %.3f s, closing with the final commit %.3f s)\n",
                scanned, filled - scanned, seconds - filled - paintSeconds);
    std::printf("      latency of the window while filling: p99 %.1f ms, max %.1f ms (%zu ticks of 10 ms); "
                "during start-up and scan: max %.1f ms\n",
                probe.percentile(0.99), probe.maximum(), probe.ticks(), scanLatency);
    // Does not depend on what else the machine runs: the time the user-interface thread itself worked.
    std::printf("      user-interface thread busy %.3f s of the thumbnail fill (%.1f us per tile)\n", fillCpu,
                pictures > 0 ? fillCpu * 1e6 / pictures : 0.0);
    qint64 storedBytes = 0; // committed when the window closed
    {
        SqliteDb db(dataDir + QStringLiteral("/Veldrin/VurErev01.db"));
        SqliteTable rows = catalogsql::readFolderRows(db, sizeTable, catalogsql::folderLookup(db, folder));
        for (rows.MoveFirst(); !rows.Eof(); rows.Next())
            storedBytes += rows.FieldAsBlob(5).size();
    }
    const double needed = startResident + (tileBytes + storedBytes) / 1048576.0;
    std::printf(
        "      memory: peak during the fill %.1f MB; resident after it %.1f MB, %+.1f MB beside start-up "
        "%.1f MB + tile bitmaps %.1f MB + stored thumbnails %.1f MB = %.1f MB\n",
        peakFill, afterFill, afterFill - needed, startResident, tileBytes / 1048576.0,
        storedBytes / 1048576.0, needed);
    if (QByteArray(label) == "warm" && emptyGridMb > 0)
        std::printf("      resident after the fill %.1f MB: %+.1f MB beside the same window with an empty "
                    "grid (%.1f MB); %d tiles hold a bitmap (%.1f MB), the tiles' thumbnail bytes %.1f MB\n",
                    afterFill, afterFill - emptyGridMb, emptyGridMb, held, tileBytes / 1048576.0,
                    keptBytes / 1048576.0);
    std::printf("%s", qPrintable(paintLines));
    if (QByteArray(label) == "cold")
        std::printf("      thumbnails decoded from the block means: %llu of %d (the others by libjpeg)\n",
                    static_cast<unsigned long long>(jpegeighth::decodedCount()), pictures);
    if (QByteArray(label) == "cold")
        std::printf("      pictures standing upright (taller than wide): %d of %d\n", portraits, pictures);

    if (QByteArray(label) == "warm") {
        // The floor: one catalog query and one decode of every stored thumbnail, on one thread.
        Config = new TConfig(dataDir + QStringLiteral("/Veldrin/Veldrin.INI"));
        SqliteDb db(dataDir + QStringLiteral("/Veldrin/VurErev01.db"));
        QElapsedTimer floorTimer;
        floorTimer.start();
        const qint64 tableID = catalogsql::folderLookup(db, folder);
        SqliteTable rows =
            catalogsql::readFolderRows(db, catalogsql::sizeTableName(Config->TI_W, Config->TI_H), tableID);
        int decoded = 0;
        for (rows.MoveFirst(); !rows.Eof(); rows.Next())
            if (!imgsvc::jpegFromMemory(rows.FieldAsBlob(5)).isNull()) ++decoded;
        std::printf(
            "floor %5d thumbnails %8.3f s  (one query + decoding the stored thumbnails on one thread)\n",
            decoded, floorTimer.nsecsElapsed() / 1e9);
        delete Config;
        Config = nullptr;
    }
    std::fflush(stdout);
    return 0;
}

void writeSettings(const QString& folder, const QString& dataDir) {
    qputenv("XDG_DATA_HOME", dataDir.toUtf8());
    QDir().mkpath(dataDir + QStringLiteral("/Veldrin"));
    TConfig c(dataDir + QStringLiteral("/Veldrin/Veldrin.INI"));
    c.TI_PATH = folder;
    c.TSYS_LEFT = 0;
    c.TSYS_TOP = 0;
    c.TSYS_W = 1600;
    c.TSYS_H = 1000;
    c.SaveToFile();
}

// Tiles in sight still without their thumbnail.
int emptyInSight(const TfrmMain* window) {
    const auto [first, last] = window->scbMain->tilesInSight();
    int empty = 0;
    for (int i = first; i <= last; ++i)
        if (shownEmpty(MyList->ImageList[i])) ++empty;
    return empty;
}

// Runs the event loop for `ms`, checking `tick` every 2 ms; stops early when tick returns true.
void runFor(qint64 ms, const std::function<bool()>& tick) {
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QElapsedTimer t;
    t.start();
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (tick() || t.elapsed() >= ms) loop.quit();
    });
    check.start(2);
    loop.exec();
}

// The same window on an empty folder: its resident memory once the scan is over.
int emptyGrid(const QString& dataDir) {
    QTemporaryDir empty;
    const QString folder = empty.path() + QLatin1Char('/');
    writeSettings(folder, dataDir);
    auto* window = new TfrmMain;
    if (!startAndShow(window)) return 1;
    QElapsedTimer timer;
    timer.start();
    runFor(60000, [&] { return timer.elapsed() >= 1000 && window->GetFileThread->IsParked(); });
    std::printf("%.1f\n", residentMegabytes());
    std::fflush(stdout);
    window->close();
    delete window;
    return 0;
}

// A user in a cold folder: 0.5 s after the folder opens (once its tiles are laid out, if that takes longer)
// End is pressed, or the scroll bar is put in the middle, or the wheel turns at a steady pace from the top.
// Prints how long the tiles in sight stayed empty. `how`: "end", "middle" or "wheel".
int jump(const QString& folder, const QString& dataDir, const QString& how) {
    writeSettings(folder, dataDir);
    auto* window = new TfrmMain;
    QElapsedTimer timer;
    timer.start();
    if (!startAndShow(window)) return 1;
    runFor(60000, [&] {
        return timer.elapsed() >= 500 && MyList->Count > 0 && MyList->Path == folder &&
               window->GetFileThread->IsParked();
    });
    const double opened = timer.nsecsElapsed() / 1e9;
    const int filledBefore = MyList->Index;
    if (how == QStringLiteral("wheel")) {
        // A notch every 100 ms for 8 s; each tile's wait from coming into sight to showing its thumbnail.
        std::vector<qint64> cameAt(size_t(MyList->Count), -1);
        std::vector<double> waits;
        QElapsedTimer clock;
        clock.start();
        qint64 nextNotch = 0;
        int emptySamples = 0, samples = 0;
        runFor(8000, [&] {
            const qint64 now = clock.elapsed();
            if (now >= nextNotch) {
                QWheelEvent wheel(QPointF(100, 100), QPointF(), QPoint(), QPoint(0, -120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(window->scbMain, &wheel);
                nextNotch += 100;
            }
            const auto [first, last] = window->scbMain->tilesInSight();
            bool anyEmpty = false;
            for (int i = first; i <= last; ++i) {
                const bool empty = shownEmpty(MyList->ImageList[i]);
                anyEmpty |= empty;
                if (cameAt[size_t(i)] < 0 && empty) cameAt[size_t(i)] = now;
                if (cameAt[size_t(i)] >= 0 && !empty) {
                    waits.push_back(double(now - cameAt[size_t(i)]));
                    cameAt[size_t(i)] = -2;
                }
            }
            ++samples;
            emptySamples += anyEmpty;
            return false;
        });
        std::sort(waits.begin(), waits.end());
        const auto at = [&](double p) { return waits.empty() ? 0.0 : waits[size_t(p * (waits.size() - 1))]; };
        std::printf(
            "wheel: a notch every 100 ms for 8 s from %.2f s after start-up: %zu tiles came into "
            "sight empty, waited p50 %.0f ms, p99 %.0f ms, max %.0f ms; tiles in sight empty in %.0f %% "
            "of the frames\n",
            opened, waits.size(), at(0.5), at(0.99), waits.empty() ? 0.0 : waits.back(),
            samples ? 100.0 * emptySamples / samples : 0.0);
    } else {
        QElapsedTimer sinceJump;
        sinceJump.start();
        if (how == QStringLiteral("end")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
            QApplication::sendEvent(window->scbMain, &press);
        } else {
            window->sbarMainV->setValue(window->sbarMainV->maximum() / 2);
        }
        const auto [first, last] = window->scbMain->tilesInSight();
        runFor(600000, [&] { return emptyInSight(window) == 0; });
        const double filled = sinceJump.nsecsElapsed() / 1e9;
        std::printf("jump to the %s: %.2f s after start-up (%d of %d tiles filled by then); the %d tiles "
                    "in sight (%d..%d) all drawn %.3f s after the jump\n",
                    how == QStringLiteral("end") ? "end" : "middle", opened, filledBefore, MyList->Count,
                    last - first + 1, first, last, filled);
    }
    std::fflush(stdout);
    // Not waiting for the rest of the fill: the window closes with what it has.
    window->close();
    delete window;
    return 0;
}

// The two ways a JPEG thumbnail may be decoded, one picture after the other on one thread, through the
// program's own reader: libjpeg's 1/8 output, and the block means. Their ratio is what the second saves.
int compareDecodes(const QString& folder, QSize box) {
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    double seconds[2] = {0, 0};
    int decoded[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        const imgsvc::Detail detail = pass == 0 ? imgsvc::Detail::Exact : imgsvc::Detail::Thumbnail;
        QElapsedTimer t;
        t.start();
        for (const QString& name : names) {
            QFile file(folder + name);
            QImageReader reader;
            if (imgsvc::prepareReader(file, reader) != imgsvc::Ok) continue;
            const QSize full = imgsvc::pictureSize(reader);
            reader.setScaledSize(
                thumbgeom::fitIntoBox(full.width(), full.height(), box.width(), box.height()));
            QImage image;
            if (imgsvc::readPicture(reader, &image, detail) == imgsvc::Ok) ++decoded[pass];
        }
        seconds[pass] = t.nsecsElapsed() / 1e9;
    }
    std::printf(
        "decode %5d pictures at %dx%d on one thread: libjpeg 1/8 %.3f s, block means %.3f s (%.2f x as "
        "fast; %d decoded)\n",
        int(names.size()), box.width(), box.height(), seconds[0], seconds[1],
        seconds[1] > 0 ? seconds[0] / seconds[1] : 0.0, decoded[1]);
    std::fflush(stdout);
    return decoded[0] == decoded[1] ? 0 : 1;
}

// Photo-like pictures: smooth gradients with per-pixel noise, which JPEG cannot squeeze much, like real
// photos.
int makePhotos(const QString& folder, int count, int w, int h) {
    QDir().mkpath(folder);
    quint32 seed = 12345;
    for (int n = 0; n < count; ++n) {
        const QImage img = photoLike(w, h, n, seed);
        QImageWriter writer(QStringLiteral("%1/photo%2.jpg").arg(folder).arg(n, 4, 10, QLatin1Char('0')));
        writer.setQuality(92);
        if (!writer.write(img)) return 1;
    }
    return 0;
}

// What a phone writes for a portrait photograph: landscape pixels with EXIF orientation 6, and the camera's
// date, model, exposure, f-number, ISO and focal length.
QByteArray phoneExif(int n) {
    exiffix::Fields f;
    f.orientation = 6;
    f.make = "Apple";
    f.model = "iPhone 13";
    f.dateTaken = QByteArray("2024:06:01 12:") + QByteArray::number(10 + n % 50) + ":00";
    f.exposure[0] = 1;
    f.exposure[1] = 120;
    f.fNumber[0] = 16;
    f.fNumber[1] = 10;
    f.iso = 50;
    f.focal[0] = 51;
    f.focal[1] = 10;
    return exiffix::tiffBlock(f);
}

int makePhone(const QString& folder, int count, int w, int h) {
    QDir().mkpath(folder);
    quint32 seed = 12345;
    for (int n = 0; n < count; ++n) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(92);
        if (!writer.write(photoLike(w, h, n, seed))) return 1;
        QFile out(QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(n, 4, 10, QLatin1Char('0')));
        if (!out.open(QIODevice::WriteOnly) || out.write(exiffix::jpegWithExif(jpeg, phoneExif(n))) < 0)
            return 1;
    }
    return 0;
}

// The same pictures twice: as HEIC (libheif's encoder, with a thumbnail of its own as phones write them) in
// heic/, and as JPEG in jpeg/.
int makeHeic(const QString& folder, int count, int w, int h) {
    QDir().mkpath(folder + QStringLiteral("/heic"));
    QDir().mkpath(folder + QStringLiteral("/jpeg"));
    quint32 seed = 777;
    heiffix::Options o;
    o.quality = 60;
    o.thumbnailSide = 320;
    for (int n = 0; n < count; ++n) {
        const QImage img = photoLike(w, h, n, seed);
        const QString name = QStringLiteral("IMG_%1").arg(n, 4, 10, QLatin1Char('0'));
        QFile heic(QStringLiteral("%1/heic/%2.heic").arg(folder, name));
        const QByteArray bytes = heiffix::encode(img, o);
        if (bytes.isEmpty() || !heic.open(QIODevice::WriteOnly) || heic.write(bytes) < 0) return 1;
        QImageWriter writer(QStringLiteral("%1/jpeg/%2.jpg").arg(folder, name));
        writer.setQuality(92);
        if (!writer.write(img)) return 1;
    }
    return 0;
}

// A phone's camera folder: `count` pictures named IMG_00001.jpg … of 100 photo-like ones, hard-linked so the
// folder costs little disk, made in an order the directory will not give back sorted.
int makeMany(const QString& folder, int count, int w, int h) {
    const QString sources = folder + QStringLiteral(".sources");
    QDir().mkpath(folder);
    QDir().mkpath(sources);
    quint32 seed = 54321;
    for (int n = 0; n < 100; ++n) {
        QImageWriter writer(QStringLiteral("%1/s%2.jpg").arg(sources).arg(n));
        writer.setQuality(92);
        if (!writer.write(photoLike(w, h, n, seed))) return 1;
    }
    for (int i = 0; i < count; ++i) {
        const int n = int((qint64(i) * 7919) % count);
        const QString name = QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(n + 1, 5, 10, QLatin1Char('0'));
        if (!QFile::link(QStringLiteral("%1/s%2.jpg").arg(sources).arg(n % 100), name)) {
            // Where links are not to be had, a copy.
            if (!QFile::copy(QStringLiteral("%1/s%2.jpg").arg(sources).arg(n % 100), name)) return 1;
        }
    }
    return 0;
}

// Progressive photographs as cameras and editors write them: even ones in libjpeg's standard progression,
// odd ones with a DC scan of each component of its own before the AC scans (a libjpeg scan script).
QByteArray progressivePhoto(const QImage& img, bool dcPerComponent) {
    static const jpeg_scan_info dcFirst[] = {
        {1, {0}, 0, 0, 0, 0},  {1, {1}, 0, 0, 0, 0},  {1, {2}, 0, 0, 0, 0}, {1, {0}, 1, 5, 0, 0},
        {1, {0}, 6, 63, 0, 0}, {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}};
    return fixtures::libjpegEncode(img, false, [&](jpeg_compress_struct& cinfo) {
        if (dcPerComponent) {
            cinfo.scan_info = dcFirst;
            cinfo.num_scans = int(std::size(dcFirst));
        } else {
            jpeg_simple_progression(&cinfo);
        }
    });
}

enum class Kind { Baseline, Progressive, DcPerComponent, Png };

bool writePicture(const QString& path, const QImage& img, Kind kind) {
    if (kind == Kind::Baseline || kind == Kind::Png) {
        QImageWriter writer(path);
        if (kind == Kind::Baseline) writer.setQuality(92);
        return writer.write(img);
    }
    const QByteArray bytes = progressivePhoto(img, kind == Kind::DcPerComponent);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

int makeProgressive(const QString& folder, int count, int w, int h) {
    QDir().mkpath(folder);
    quint32 seed = 54321;
    for (int n = 0; n < count; ++n)
        if (!writePicture(QStringLiteral("%1/photo%2.jpg").arg(folder).arg(n, 4, 10, QLatin1Char('0')),
                          photoLike(w, h, n, seed), n % 2 ? Kind::DcPerComponent : Kind::Progressive))
            return 1;
    return 0;
}

// A folder like a real one: baseline and progressive JPEGs and PNGs, most of 12 megapixels or less and a few
// of 24. Taken in turns, so the first pictures by name (the viewer benchmark's) hold one of each kind.
int makeMixed(const QString& folder) {
    struct Group {
        Kind kind;
        int w, h, count;
        const char* ext;
    };
    const Group groups[] = {
        {Kind::Baseline, 6000, 4000, 3, "jpg"},       {Kind::Progressive, 6000, 4000, 2, "jpg"},
        {Kind::DcPerComponent, 6000, 4000, 2, "jpg"}, {Kind::Png, 6000, 4000, 3, "png"},
        {Kind::Baseline, 4000, 3000, 30, "jpg"},      {Kind::Progressive, 4000, 3000, 8, "jpg"},
        {Kind::DcPerComponent, 4000, 3000, 8, "jpg"}, {Kind::Png, 1600, 1200, 30, "png"},
    };
    QDir().mkpath(folder);
    quint32 seed = 999;
    int left[std::size(groups)], n = 0;
    for (std::size_t g = 0; g < std::size(groups); ++g)
        left[g] = groups[g].count;
    for (bool any = true; any;) {
        any = false;
        for (std::size_t g = 0; g < std::size(groups); ++g) {
            if (left[g]-- <= 0) continue;
            any = true;
            const Group& gr = groups[g];
            const QString path = QStringLiteral("%1/pic%2.%3")
                                     .arg(folder)
                                     .arg(n, 3, 10, QLatin1Char('0'))
                                     .arg(QLatin1String(gr.ext));
            if (!writePicture(path, photoLike(gr.w, gr.h, n, seed), gr.kind)) return 1;
            ++n;
        }
    }
    return 0;
}

// The children's environment: headless, on a screen of 1920 x 1080 (the headless one is 800 x 600 unless
// told), where the window gets its 1600 x 1000.
QProcessEnvironment largeScreen(const QTemporaryDir& dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QFile screen(dir.filePath(QStringLiteral("screen.json")));
    if (env.value(QStringLiteral("QT_QPA_PLATFORM")) != QStringLiteral("offscreen") ||
        !screen.open(QIODevice::WriteOnly) ||
        screen.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        return env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=") + screen.fileName());
    return env;
}

} // namespace

int main(int argc, char** argv) {
    tilememory::tuneAllocator();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    imgsvc::startup();
    const QStringList args = app.arguments();
    // The folders the benchmark measures: --make-<kind> <folder> <count> <W>x<H>.
    using Maker = int (*)(const QString& folder, int count, int w, int h);
    const std::pair<const char*, Maker> makers[] = {
        {"--make-photos", makePhotos}, {"--make-progressive", makeProgressive},
        {"--make-phone", makePhone},   {"--make-heic", makeHeic},
        {"--make-many", makeMany},
    };
    for (const auto& [flag, make] : makers)
        if (args.size() == 5 && args.at(1) == QLatin1String(flag)) {
            const QStringList wh = args.at(4).split(QLatin1Char('x'));
            return make(args.at(2), args.at(3).toInt(), wh.value(0).toInt(), wh.value(1).toInt());
        }
    if (args.size() == 3 && args.at(1) == QStringLiteral("--make-mixed")) return makeMixed(args.at(2));
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: veldrin_bench <folder> [--size WxH]\n");
        return 2;
    }
    QString folder = args.at(1);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');

    const int phase = args.indexOf(QStringLiteral("--phase"));
    if (phase > 0) {
        const QString dataDir = args.value(args.indexOf(QStringLiteral("--data")) + 1);
        const QString label = args.value(phase + 1);
        if (args.contains(QStringLiteral("--size"))) {
            const QStringList wh =
                args.value(args.indexOf(QStringLiteral("--size")) + 1).split(QLatin1Char('x'));
            QDir().mkpath(dataDir + QStringLiteral("/Veldrin"));
            TConfig c(dataDir + QStringLiteral("/Veldrin/Veldrin.INI"));
            c.TI_W = wh.value(0).toInt();
            c.TI_H = wh.value(1).toInt();
            c.SaveToFile();
        }
        if (label == QStringLiteral("empty")) return emptyGrid(dataDir);
        if (label == QStringLiteral("end") || label == QStringLiteral("middle") ||
            label == QStringLiteral("wheel"))
            return jump(folder, dataDir, label);
        if (label == QStringLiteral("decode")) {
            const TConfig c(dataDir + QStringLiteral("/Veldrin/Veldrin.INI"));
            return compareDecodes(folder, QSize(c.TI_W, c.TI_H));
        }
        const int emptyMb = args.indexOf(QStringLiteral("--empty-mb"));
        return visit(folder, dataDir, label.toUtf8().constData(), args.contains(QStringLiteral("--exif")),
                     args.contains(QStringLiteral("--heic-webp")),
                     emptyMb > 0 ? args.value(emptyMb + 1).toDouble() : 0);
    }

    if (args.contains(QStringLiteral("--jumps")) || args.contains(QStringLiteral("--tiles"))) {
        // On the larger screen, each in a process and a catalog of its own. --tiles: the window on an empty
        // folder (its memory is what the tiles add to), then a cold and a warm visit.
        QTemporaryDir screenDir, data, emptyData;
        const QProcessEnvironment env = largeScreen(screenDir);
        const auto run = [&](const QStringList& childArgs, QString* output) {
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(output ? QProcess::ForwardedErrorChannel
                                               : QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), childArgs);
            if (!child.waitForFinished(-1) || child.exitCode() != 0) return false;
            if (output) *output = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
            return true;
        };
        if (args.contains(QStringLiteral("--jumps"))) {
            for (const char* how : {"end", "middle", "wheel"}) {
                QTemporaryDir own;
                if (!run({args.at(1), QStringLiteral("--phase"), QLatin1String(how), QStringLiteral("--data"),
                          own.path()},
                         nullptr))
                    return 1;
            }
            return 0;
        }
        QString emptyMb;
        if (!run({args.at(1), QStringLiteral("--phase"), QStringLiteral("empty"), QStringLiteral("--data"),
                  emptyData.path()},
                 &emptyMb))
            return 1;
        for (const char* label : {"cold", "warm"})
            if (!run({args.at(1), QStringLiteral("--phase"), QLatin1String(label), QStringLiteral("--data"),
                      data.path(), QStringLiteral("--empty-mb"), emptyMb},
                     nullptr))
                return 1;
        return 0;
    }
    QTemporaryDir data;
    const bool coldOnly = args.contains(QStringLiteral("--cold-only"));
    for (const char* label : {"cold", "warm", "decode"}) {
        if (coldOnly && QByteArray(label) != "cold") break;
        QStringList childArgs{args.at(1), QStringLiteral("--phase"), QLatin1String(label),
                              QStringLiteral("--data"), data.path()};
        for (const char* flag : {"--exif", "--heic-webp"})
            if (args.contains(QLatin1String(flag))) childArgs << QLatin1String(flag);
        const int size = args.indexOf(QStringLiteral("--size"));
        if (size > 0) childArgs << QStringLiteral("--size") << args.value(size + 1);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), childArgs);
        if (!child.waitForFinished(-1) || child.exitCode() != 0) return 1;
    }
    return 0;
}
