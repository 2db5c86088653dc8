// Speed of the viewer's picture operations on a 24-megapixel photograph: each adjustment, rotation and
// frame alone, and with the render of the result for a 1600 x 1000 screen (what the user waits for).
//   viewer_ops_bench [frame folder] [runs]      (default resources/Box/, 3 runs; the best run is printed)

#include "imaging/ImageServices.h"
#include "viewer/Adjustments.h"
#include "viewer/PhotoFrames.h"
#include "viewer/ViewerRender.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// A photograph-like picture: smooth gradients with grain, so scaling and histograms have real work.
QImage photo(int w, int h) {
    // Four bytes a pixel, which is what lets photo write each scan line through a QRgb pointer.
    QImage img(w, h, QImage::Format_RGB32);
    // The fixed seed gives the same grain on every start, so timings from separate runs are
    // measured on identical pixels.
    QRandomGenerator rng(42);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The low four bits give 0 to 15, so the grain runs from -8 to 7. One value serves all
            // three channels and changes brightness, not hue.
            const int grain = int(rng.generate() & 15) - 8;
            line[x] = qRgb(std::clamp(40 + x * 160 / w + grain, 0, 255),
                           std::clamp(30 + y * 180 / h + grain, 0, 255),
                           std::clamp(90 + (x + y) * 60 / (w + h) + grain, 0, 255));
        }
    }
    return img;
}

// Returns the shortest run, since other work on the machine can only lengthen a run. With no runs
// at all the starting 1e18 would come back; main keeps the count at 1 or more.
double bestMs(int runs, const std::function<void()>& fn) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    // Has to be set before the QGuiApplication is constructed, which chooses its platform plugin
    // then. Offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    imgsvc::startup();
    const QString box = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources/Box/");
    // atoi yields 0 for text that is not a number, which max turns into a single run.
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

    const QImage picture = photo(6000, 4000);
    const viewrender::RenderKey screen{0, QSize(1600, 1000), qRgb(0, 0, 0)};
    std::printf("viewer operations on %d x %d (%.0f megapixels), %d cores, best of %d runs\n",
                picture.width(), picture.height(), picture.width() * double(picture.height()) / 1e6,
                QThread::idealThreadCount(), runs);
    std::printf("%-28s %10s %16s\n", "operation", "ms", "ms incl. render");

    // Times the operation in two separate series, so the second column contains the operation
    // again plus the render; the difference between the columns is roughly the render alone.
    const auto measure = [&](const char* name, const std::function<QImage()>& op) {
        QImage result;
        const double alone = bestMs(runs, [&] { result = op(); });
        const double shown = bestMs(runs, [&] {
            const QImage r = op();
            const QImage backing = viewrender::renderBacking(r, screen);
            if (backing.isNull()) std::printf("render failed\n");
        });
        std::printf("%-28s %10.1f %16.1f   -> %d x %d\n", name, alone, shown, result.width(),
                    result.height());
    };

    measure("AutoLevel (V)", [&] { return adjust::autoLevel(picture); });
    measure("MoveColor (B)", [&] { return adjust::desaturate(picture); });
    measure("FanXiang (M)", [&] { return adjust::negative(picture); });
    measure("PLMM (G)", [&] { return adjust::softLight(picture); });
    measure("RotateL (L)", [&] {
        // A QImage copy shares its pixels until one side is written to. The shared picture thus
        // stays intact for the later rows, and any cost of detaching falls inside the timed span.
        QImage r = picture;
        imgsvc::rotateFlip(r, 3);
        return r;
    });
    measure("RotateR (R)", [&] {
        QImage r = picture;
        imgsvc::rotateFlip(r, 1);
        return r;
    });
    measure("FlipX (Y)", [&] {
        QImage r = picture;
        imgsvc::rotateFlip(r, 4);
        return r;
    });
    measure("FlipY (X)", [&] {
        QImage r = picture;
        imgsvc::rotateFlip(r, 6);
        return r;
    });
    for (const frames::BoxEntry& e : frames::readCatalogue(box)) {
        const QByteArray name = "frame " + e.BoxName.toUtf8();
        measure(name.constData(), [&] { return frames::applyFrame(picture, e, qRgb(255, 255, 255)).image; });
    }
    // For comparison: the same arithmetic as generic colour-matrix passes on one core.
    measure("(3 matrix passes, levels)", [&] {
        // The histograms are counted inside the timed function too, so this row covers the whole
        // adjustment and not just its three passes.
        const auto l = adjust::levelsFrom(adjust::histograms(picture), picture.width(), picture.height());
        QImage r = picture;
        for (const auto& m :
             {adjust::levelsMatrixA(*l), adjust::levelsMatrixB(*l), adjust::levelsMatrixC(*l)})
            r = imgsvc::applyColorMatrix(r, m);
        return r;
    });
    measure("(1 matrix pass, desaturate)",
            [&] { return imgsvc::applyColorMatrix(picture, adjust::desaturateMatrix()); });
    return 0;
}
