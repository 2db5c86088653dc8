// Batch resize speed: converts every JPEG of a folder through the same workers and conversion the resize
// dialog uses, and prints pictures, wall seconds, pictures per second and peak memory.
//   resize_bench <folder> <output folder> [W]x[H] [mode] [quality] [--full-decode]
//   (default 1600x1600, mode 0, quality 90; --full-decode turns the DCT reduction off, for comparison)

#include "imaging/ImageServices.h"
#include "resize/BatchRunner.h"
#include "resize/ResizeGeometry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <sys/resource.h>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool fullDecode = args.removeAll(QStringLiteral("--full-decode")) > 0;
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: resize_bench <folder> <output folder> [WxH] [mode] [quality]\n");
        return 2;
    }
    imgsvc::startup();
    resizejob::Settings s;
    s.type = 0;
    s.width = s.height = 1600;
    s.quality = 90;
    if (args.size() > 3) {
        const QStringList wh = args[3].split('x');
        if (wh.size() == 2) {
            s.width = wh[0].toInt();
            s.height = wh[1].toInt();
        }
    }
    if (args.size() > 4) s.mode = args[4].toInt();
    if (args.size() > 5) s.quality = args[5].toInt();
    s.dctScaling = !fullDecode;

    const QDir in(args[1]);
    const QString out = args[2];
    QDir().mkpath(out);
    const QStringList files = in.entryList({"*.jpg", "*.JPG", "*.jpeg"}, QDir::Files, QDir::Name);

    QElapsedTimer timer;
    timer.start();
    int failed = 0;
    {
        BatchRunner runner(QThread::idealThreadCount());
        for (int i = 0; i < files.size(); ++i) {
            const QString target = resizegeom::outputPath(out, resizegeom::outputName(files[i], ".jpg"));
            runner.submit(i, in.filePath(files[i]), target, s);
        }
        runner.waitAll();
        failed = int(runner.failures().size());
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("veldrin batch resize (%d workers%s): %d pictures  %.3f s  %.1f pictures/s  peak %.1f MB%s\n",
                QThread::idealThreadCount(), fullDecode ? ", full decode" : "", int(files.size()), seconds,
                seconds > 0 ? files.size() / seconds : 0.0, ru.ru_maxrss / 1024.0,
                failed ? qPrintable(QString("  (%1 failed)").arg(failed)) : "");
    return failed ? 1 : 0;
}
