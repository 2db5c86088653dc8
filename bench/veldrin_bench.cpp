// Drives the real folder scan and thumbnail fill headless on a folder and prints, for a cold visit (empty
// catalog) and a warm one (second visit), the pictures, wall seconds, pictures per second and peak memory.
// Each visit runs in a process of its own so that its peak memory is its own.
//
//   veldrin_bench <folder> [--size WxH]
//   veldrin_bench --make-photos <folder> <count> <W>x<H>    writes photo-like JPEGs (noise over gradients)

#include "app/Config.h"
#include "catalog/CatalogSql.h"
#include "catalog/FolderScan.h"
#include "catalog/SqliteDb.h"
#include "thumbs/ImageServices.h"
#include "thumbs/MyBox.h"
#include "thumbs/TileMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

class BenchHost : public folderscan::ScanHost, public TileEnvironment {
public:
    explicit BenchHost(SqliteDb& db) : db_(db) {}
    SqliteDb& db() override { return db_; }
    void processMessages() override { QCoreApplication::processEvents(); }
    void clearStatusBar() override {}
    void showCounts(int, qint64) override {}
    void setGauge(int, int) override {}
    void zoomBox() override { processMessages(); }
    void updateScrollRange() override {}
    void wakeThumbnails() override {}
    void paintBox(TMyBox*) override {}
    SqliteDb* catalog() override { return &db_; }
    void gaugeStep() override {}
    void showSelection(const QString&, const QString&, const QString&) override {}
    void focusGrid() override {}
    void unselectAllTiles() override {}
    void openViewer(TMyImage*) override {}

private:
    SqliteDb& db_;
};

double peakMegabytes() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0;
}

void report(const char* what, int pictures, double seconds) {
    std::printf("%-5s %5d pictures  %8.3f s  %8.1f pictures/s  peak %7.1f MB\n", what, pictures, seconds,
                seconds > 0 ? pictures / seconds : 0.0, peakMegabytes());
    std::fflush(stdout);
}

// One visit of the folder, as the program makes it: scan and merge, then every thumbnail.
int visit(const QString& folder, const QString& dataDir, const char* label) {
    Config = new TConfig(dataDir + QStringLiteral("/Veldrin.INI"));
    SqliteDb db(dataDir + QStringLiteral("/VurErev01.db"));
    catalogsql::createPathSum(db);
    MyList = new TMyList;
    BenchHost host(db);
    TileEnv = &host;
    folderscan::ScanState state;

    QElapsedTimer timer;
    timer.start();
    folderscan::getfile(folder, *MyList, state, host);
    const double scanned = timer.nsecsElapsed() / 1e9;
    while (MyList->ShowImage()) {
    }
    const double filled = timer.nsecsElapsed() / 1e9;
    catalogsql::commitAll(db);
    const double seconds = timer.nsecsElapsed() / 1e9;
    report(label, MyList->Count, seconds);
    std::printf("      (scan and merge %.3f s, thumbnails %.3f s, final commit %.3f s)\n", scanned,
                filled - scanned, seconds - filled);

    if (QByteArray(label) == "warm") {
        // The floor: one catalog query and one decode of every stored thumbnail.
        QElapsedTimer floorTimer;
        floorTimer.start();
        const qint64 tableID = catalogsql::folderLookup(db, MyList->Path);
        SqliteTable rows =
            catalogsql::readFolderRows(db, catalogsql::sizeTableName(Config->TI_W, Config->TI_H), tableID);
        int decoded = 0;
        for (rows.MoveFirst(); !rows.Eof(); rows.Next())
            if (!imgsvc::jpegFromMemory(rows.FieldAsBlob(5)).isNull()) ++decoded;
        std::printf("floor %5d thumbnails %8.3f s  (one query + decoding the stored thumbnails)\n", decoded,
                    floorTimer.nsecsElapsed() / 1e9);
    }
    TileEnv = nullptr;
    for (int i = 0; i < state.MaxView; ++i)
        delete MyList->ImageList[i];
    delete MyList;
    MyList = nullptr;
    delete Config;
    Config = nullptr;
    return 0;
}

// Photo-like pictures: smooth gradients with per-pixel noise, which JPEG cannot squeeze much, like real
// photos.
int makePhotos(const QString& folder, int count, int w, int h) {
    QDir().mkpath(folder);
    quint32 seed = 12345;
    for (int n = 0; n < count; ++n) {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 27) - 16;
                line[x] = qRgb(qBound(0, (x * 255 / w + n * 37) % 256 + noise, 255),
                               qBound(0, (y * 255 / h + n * 11) % 256 + noise, 255),
                               qBound(0, ((x + y) * 255 / (w + h)) + noise, 255));
            }
        }
        QImageWriter writer(QStringLiteral("%1/photo%2.jpg").arg(folder).arg(n, 4, 10, QLatin1Char('0')));
        writer.setQuality(92);
        if (!writer.write(img)) return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    tilememory::tuneAllocator();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    imgsvc::startup();
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QStringLiteral("--make-photos")) {
        const QStringList wh = args.at(4).split(QLatin1Char('x'));
        return makePhotos(args.at(2), args.at(3).toInt(), wh.value(0).toInt(), wh.value(1).toInt());
    }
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
            TConfig c(dataDir + QStringLiteral("/Veldrin.INI"));
            c.TI_W = wh.value(0).toInt();
            c.TI_H = wh.value(1).toInt();
            c.SaveToFile();
        }
        return visit(folder, dataDir, label.toUtf8().constData());
    }

    QTemporaryDir data;
    for (const char* label : {"cold", "warm"}) {
        QStringList childArgs{args.at(1), QStringLiteral("--phase"), QLatin1String(label),
                              QStringLiteral("--data"), data.path()};
        const int size = args.indexOf(QStringLiteral("--size"));
        if (size > 0) childArgs << QStringLiteral("--size") << args.value(size + 1);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), childArgs);
        if (!child.waitForFinished(-1) || child.exitCode() != 0) return 1;
    }
    return 0;
}
