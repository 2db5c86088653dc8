// The viewer on big photographs, through the real window: how long a step takes from the key to the
// picture on screen (not read ahead, read ahead), what the decodes cost, and resident memory before the
// viewer opens, after ten pictures and after it closes. Then resident memory of the real main window
// showing the folder, with the default grid and with a hand-edited 1024 x 1024 grid size, each in a
// process of its own.
//
//   veldrin_viewer_bench <folder of photographs (JPEG, PNG)> [--windowed WxH]
//   veldrin_viewer_bench --grid <folder> [WxH]     (one main-window run; WxH goes into the configuration)
//   veldrin_viewer_bench --slow-opening <folder>   (writes three pictures that are slow to decode into the
//       folder, unless there: a progressive JPEG of 10000 x 10000 with 499 scans, a 16-bit interlaced PNG of
//       6000 x 6000, a 4000 x 3000 JPEG of 40 000 scans; opens each in the viewer and prints the longest
//       time the window's event loop did not run meanwhile, and how long the picture took to come; then the
//       PNG's thumbnail)
//
// Run it on a display of 1920 x 1080 (scripts/bench uses a virtual one); full screen unless --windowed.

#include "BenchHost.h"
#include "PhotoLike.h"
#include "ProcessMemory.h"
#include "StartWindow.h"
#include "app/Workers.h"
#include "app/frmMain.h"
#include "catalog/CatalogSql.h"
#include "catalog/SqliteDb.h"
#include "core/Config.h"
#include "imaging/ImageServices.h"
#include "listing/FolderScan.h"
#include "support/PictureFixtures.h"
#include "thumbs/MyBox.h"
#include "thumbs/TextFit.h"
#include "thumbs/ThumbnailDecoder.h"
#include "thumbs/TileMemory.h"
#include "viewer/Form2.h"
#include "viewer/MyView.h"
#include "viewer/PictureDecode.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <png.h>

namespace {

// Resident memory by kind: the heap and other private memory, mapped files, shared memory (the display's
// shared-memory images).
QString residentParts() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QStringList parts;
    for (const QByteArray& line : f.readAll().split('\n'))
        for (const char* kind : {"RssAnon:", "RssFile:", "RssShmem:"})
            if (line.startsWith(kind))
                parts << QStringLiteral("%1 %2 MB")
                             .arg(QString::fromLatin1(kind).chopped(1).mid(3).toLower())
                             .arg(line.mid(qstrlen(kind)).trimmed().split(' ').value(0).toDouble() / 1024.0,
                                  0, 'f', 1);
    return parts.join(QStringLiteral(", "));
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

// A key handed to the viewer; the step has decoded, rendered and painted the picture when it returns (a
// picture not read ahead comes from a worker).
double timeKey(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QElapsedTimer t;
    t.start();
    QApplication::sendEvent(Form2, &press);
    while (Form2->pictureLoading())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

// Lets the closed viewer's read-ahead decodes end, then 200 ms more; returns how long they took to end.
double settle() {
    QElapsedTimer t;
    t.start();
    while (Form2->preload().running() > 0 && t.elapsed() < 10000)
        idle(5);
    const double ms = msSince(t);
    idle(200);
    return ms;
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

// The real main window on `folder` with a data folder of its own, whose configuration may carry a
// hand-edited grid size; prints the tile size in effect and resident memory once every tile is drawn.
int gridRun(const QString& folder, const QString& size) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QDir().mkpath(data.filePath(QStringLiteral("Veldrin")));
    QFile ini(data.filePath(QStringLiteral("Veldrin/Veldrin.INI")));
    if (!ini.open(QIODevice::WriteOnly)) return 2;
    QByteArray text = "[PICLIST]\nTI_PATH=" + QDir(folder).absolutePath().toUtf8() + "/\n";
    const QStringList wh = size.split(QLatin1Char('x'));
    if (wh.size() == 2) text += "TI_W=" + wh[0].toUtf8() + "\nTI_H=" + wh[1].toUtf8() + "\n";
    ini.write(text);
    ini.close();
    const double start = residentMegabytes();
    auto* window = new TfrmMain;
    if (!startAndShow(window)) return 2;
    QElapsedTimer t;
    t.start();
    const auto done = [&] {
        return MyList && MyList->Count > 0 && MyList->Index >= MyList->Count &&
               window->MyThread->IsParked() && window->GetFileThread->IsParked();
    };
    while (!done() && t.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    idle(300);
    const TMyImage* tile = MyList->Count > 0 ? MyList->ImageList[0] : nullptr;
    std::printf(
        "  grid %-26s screen ratio %.2g: tiles of %dx%d (box %dx%d) drawn at ratio %.2g, %d in %.1f s; "
        "tile bitmaps %.1f MB (pool %.0f MB); resident %.1f MB (%.1f MB at start-up)\n",
        wh.size() == 2 ? qPrintable(QStringLiteral("%1 in the configuration,").arg(size)) : "as by default,",
        window->devicePixelRatioF(), tile ? tile->Width() : 0, tile ? tile->Height() : 0, Config->TI_W,
        Config->TI_H, tile ? tile->Bmp->devicePixelRatio() : 0, MyList->Count, t.elapsed() / 1000.0,
        tile ? MyList->Count * double(tile->Bmp->sizeInBytes()) / 1048576.0 : 0,
        tilememory::reservedBytes() / 1048576.0, residentMegabytes(), start);
    std::fflush(stdout);
    window->close();
    delete window;
    return 0;
}

// --- opening pictures that are slow to decode ------------------------------------------------------------

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

// A photo-like picture encoded progressive by libjpeg, with its last scan (the last coefficient of Cr, zero
// throughout) sent again until the file has `scans` scans.
QByteArray progressiveJpeg(int w, int h, int scans) {
    quint32 seed = 7;
    const jpeg_scan_info script[] = {{3, {0, 1, 2}, 0, 0, 0, 0},
                                     {1, {0}, 1, 63, 0, 0},
                                     {1, {1}, 1, 63, 0, 0},
                                     {1, {2}, 1, 62, 0, 0},
                                     {1, {2}, 63, 63, 0, 0}};
    const QByteArray bytes =
        fixtures::libjpegEncode(photoLike(w, h, 0, seed), false, [&](jpeg_compress_struct& cinfo) {
            cinfo.scan_info = script;
            cinfo.num_scans = int(std::size(script));
        });
    return fixtures::withLastScanRepeated(bytes, scans - int(std::size(script)));
}

// A 16-bit RGB PNG, Adam7-interlaced: gradients with noise in the low bits, as a scan of a poster has.
bool interlacedPng16(const QString& path, int w, int h) {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<quint16> pixels(size_t(w) * h * 3);
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_swap(png); // the samples below are in the machine's order
    quint32 seed = 11;
    for (int y = 0; y < h; ++y) {
        quint16* line = pixels.data() + size_t(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 24);
            line[3 * x] = quint16(qBound(0, x * 65535 / w + noise, 65535));
            line[3 * x + 1] = quint16(qBound(0, y * 65535 / h + noise, 65535));
            line[3 * x + 2] = quint16(qBound(0, (x + y) * 65535 / (w + h) + noise, 65535));
        }
        rows[size_t(y)] = reinterpret_cast<png_bytep>(line);
    }
    png_set_interlace_handling(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

struct Opening {
    double longestGapMs = 0; // the event loop's longest pause
    double gapEndedMs = 0;   // when it ended, from the opening
    double pictureMs = 0;    // from the opening until the picture (or the refusal) is shown
    QSize shown;
};

// Opens the viewer on the only picture of the list and measures until it shows the picture (or why not).
Opening openAndWatch() {
    Opening o;
    QElapsedTimer clock, gap;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (msSince(gap) > o.longestGapMs) {
            o.longestGapMs = msSince(gap);
            o.gapEndedMs = msSince(clock);
        }
        gap.restart();
        if (!Form2->isVisible() || Form2->pictureLoading()) return;
        if (o.pictureMs == 0) {
            o.pictureMs = msSince(clock);
            o.shown = Form2->Image.size();
        }
        if (msSince(clock) > o.pictureMs + 300) Form2->close(); // a while longer: what follows counts too
    });
    watch.start(1);
    clock.start();
    gap.start();
    Form2->ShowPic(0, 0);
    watch.stop();
    settle();
    return o;
}

int slowOpening(const QString& folderArg) {
    const QString folder = QDir(folderArg).absolutePath() + '/';
    QDir().mkpath(folder);
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
    } files[] = {
        {"progressive-499-scans-10000x10000.jpg",
         [](const QString& p) { return writeFile(p, progressiveJpeg(10000, 10000, 499)); }},
        {"interlaced-16bit-6000x6000.png", [](const QString& p) { return interlacedPng16(p, 6000, 6000); }},
        {"scans-40000-4000x3000.jpg",
         [](const QString& p) { return writeFile(p, progressiveJpeg(4000, 3000, 40000)); }},
    };
    QTemporaryDir data;
    Config = new TConfig(data.filePath(QStringLiteral("Veldrin.INI")));
    Config->TS_FullScreen = true;
    Config->TS_Zoom = 0;
    auto* db = new SqliteDb(data.filePath(QStringLiteral("VurErev01.db")));
    catalogsql::createPathSum(*db);
    BenchHost host(*db, false);
    TileEnv = &host;
    Form2 = new TForm2;
    {
        // The program's main window has drawn Chinese text before any viewer opens: loading the font is not
        // the viewer's pause.
        QImage text(400, 40, QImage::Format_RGB32);
        QPainter p(&text);
        QFont font = textfit::withChinese(QApplication::font());
        font.setPixelSize(15);
        p.setFont(font);
        p.drawText(text.rect(), QStringLiteral("正在读入图片……"));
    }
    {
        // What the machine itself costs the event loop: its longest pause over 3 s with nothing to do,
        // watched as below.
        double longest = 0;
        QElapsedTimer gap;
        QTimer watch;
        watch.setTimerType(Qt::PreciseTimer);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            longest = std::max(longest, msSince(gap));
            gap.restart();
        });
        QEventLoop idle;
        QTimer::singleShot(3000, &idle, &QEventLoop::quit);
        gap.start();
        watch.start(1);
        idle.exec();
        std::printf("the event loop idle for 3 s: longest pause %.1f ms\n", longest);
    }
    std::printf("opening in the viewer (full screen): the event loop's longest pause, and the time until the "
                "picture is shown\n");
    for (const auto& f : files) {
        // Each alone in a folder of its own, as the grid lists it (thumbnail made).
        const QString alone = folder + QString::fromLatin1(f.name).section('.', 0, 0) + '/';
        QDir().mkpath(alone);
        const QString path = alone + f.name;
        if (!QFileInfo::exists(path)) {
            std::printf("  writing %s ...\n", f.name);
            std::fflush(stdout);
            if (!f.make(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 2;
            }
        }
        MyList = new TMyList;
        folderscan::ScanState state;
        folderscan::getfile(alone, *MyList, state, host);
        while (MyList->ShowImage()) {
        }
        std::printf("  %-40s %6.1f MB\n", f.name, QFileInfo(path).size() / 1048576.0);
        for (int run = 0; run < 2; ++run) {
            const Opening o = openAndWatch();
            std::printf("    longest pause %7.1f ms (ended %7.1f ms in)   picture after %7.1f ms (%dx%d)\n",
                        o.longestGapMs, o.gapEndedMs, o.pictureMs, o.shown.width(), o.shown.height());
            std::fflush(stdout);
        }
        for (int i = 0; i < state.MaxView; ++i)
            delete MyList->ImageList[i];
        delete MyList;
        MyList = nullptr;
    }
    // The PNG's thumbnail: from its first passes now, from a full decode before.
    const QString png = folder + QString::fromLatin1(files[1].name).section('.', 0, 0) + '/' + files[1].name;
    Series now, before;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        const bool ok = decodeThumbnail(png, 200, 150, 0xff808080).ok;
        now.ms.push_back(ok ? msSince(t) : -1);
        t.restart();
        const QImage whole = imgsvc::openPicture(png).image;
        const bool scaled = !whole.scaled(150, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).isNull();
        before.ms.push_back(scaled ? msSince(t) : -1);
    }
    std::printf("thumbnail of %s:\n", files[1].name);
    now.print("from the first interlace passes");
    before.print("a full decode, then scaled (as before)");
    delete Form2;
    Form2 = nullptr;
    TileEnv = nullptr;
    delete db;
    delete Config;
    Config = nullptr;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    tilememory::tuneAllocator();
    QApplication app(argc, argv);
    imgsvc::startup();
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("--grid")) return gridRun(args.at(2), args.value(3));
    if (args.size() >= 3 && args.at(1) == QLatin1String("--slow-opening")) return slowOpening(args.at(2));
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
    const QStringList kinds{QStringLiteral("*.jpg"), QStringLiteral("*.png")};
    for (const QString& name : source.entryList(kinds, QDir::Files, QDir::Name).mid(0, 12))
        QFile::copy(source.filePath(name), folder + name);
    Config = new TConfig(data.filePath(QStringLiteral("Veldrin.INI")));
    auto* db = new SqliteDb(data.filePath(QStringLiteral("VurErev01.db")));
    catalogsql::createPathSum(*db);
    MyList = new TMyList;
    BenchHost host(*db, false);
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
    const QString beforeParts = residentParts();
    double afterTen = 0;
    int touches = 0;

    QTimer::singleShot(0, [&] {
        idle(1500); // shown, the neighbours read ahead
        const QSize surface = Form2->Image1->deviceSize();
        std::printf("viewer %s, surface %dx%d device pixels, %d pictures:\n",
                    windowed > 0 ? "windowed" : "full screen", surface.width(), surface.height(),
                    MyList->Count);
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
    // Read-ahead decodes still running at the close end on their own; the memory goes back after them.
    const double settleMs = settle();
    const double after = residentMegabytes();
    std::printf("  held by the closed viewer: picture %.1f MB, bitmap %.1f MB, read-ahead %.1f MB\n",
                Form2->Image.sizeInBytes() / 1048576.0, Form2->Image1->bitmap().sizeInBytes() / 1048576.0,
                Form2->preload().heldBytes() / 1048576.0);
    std::printf(
        "resident memory: before opening %.1f MB (%s), after ten pictures %.1f MB, after closing %.1f MB "
        "(%+.1f MB; %s; read-ahead ended %.0f ms after the close)\n",
        before, qPrintable(beforeParts), afterTen, after, after - before, qPrintable(residentParts()),
        settleMs);
    // A second opening tells what stays for good (the window's first showing, fonts, plugins) from what
    // each use would add.
    QTimer::singleShot(0, [&] {
        idle(800);
        for (int i = 0; i < 10; ++i) {
            timeKey(Qt::Key_Space);
            idle(300);
        }
        afterTen = residentMegabytes();
        Form2->close();
    });
    Form2->ShowPic(0, 0);
    settle();
    const double again = residentMegabytes();
    tilememory::giveBack();
    std::printf(
        "  a second opening: after ten pictures %.1f MB, after closing %.1f MB (%+.1f MB from before the "
        "first; %.1f MB with the heap trimmed once more)\n",
        afterTen, again, again - before, residentMegabytes());
    partsOfAStep(MyList->ImageList[0]->FileName, QSize(1920, 1080));

    delete Form2;
    Form2 = nullptr;
    TileEnv = nullptr;
    for (int i = 0; i < state.MaxView; ++i)
        delete MyList->ImageList[i];
    delete MyList;
    delete db;
    delete Config;

    // A grid size too large for the tile budget is refused for the default one: both runs hold alike. On a
    // screen scaled to 2 the tiles take four times the pixels.
    std::printf("the main window on the whole folder:\n");
    std::fflush(stdout);
    const struct {
        QString size;
        const char* scale;
    } runs[] = {{QString(), nullptr}, {QStringLiteral("1024x1024"), nullptr}, {QString(), "2"}};
    for (const auto& r : runs) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (r.scale) env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(r.scale));
        run.setProcessEnvironment(env);
        QStringList runArgs{QStringLiteral("--grid"), args.at(1)};
        if (!r.size.isEmpty()) runArgs << r.size;
        run.start(QCoreApplication::applicationFilePath(), runArgs);
        run.waitForFinished(-1);
    }
    return 0;
}
