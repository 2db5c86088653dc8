// Time and peak memory of one decode per hostile file, each in a child process of its own:
//   veldrin_hostile_bench <folder>...        one line per file: thumbnail, viewer open, ms, peak MB
//   veldrin_hostile_bench --make <folder>    writes the worst headers still allowed (and some refused)

#include "thumbs/ImageServices.h"
#include "thumbs/ThumbnailDecoder.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>

#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A tiny real JPEG whose frame header then claims w x h.
QByteArray jpegClaiming(int w, int h, bool progressive) {
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(img);
    const int sof = bytes.indexOf(progressive ? "\xFF\xC2" : "\xFF\xC0");
    bytes[sof + 5] = char(h >> 8);
    bytes[sof + 6] = char(h & 0xff);
    bytes[sof + 7] = char(w >> 8);
    bytes[sof + 8] = char(w & 0xff);
    return bytes;
}

void make(const QString& folder) {
    QDir().mkpath(folder);
    const struct {
        const char* name;
        int w, h;
        bool progressive;
    } files[] = {
        {"progressive-10000x10000.jpg", 10000, 10000, true}, // the largest progressive still allowed
        {"progressive-48704x41008.jpg", 48704, 41008, true}, // refused
        {"baseline-16000x16000.jpg", 16000, 16000, false},   // allowed, reduced by 8
        {"baseline-65500x65500.jpg", 65500, 65500, false},   // refused
    };
    for (const auto& f : files) {
        QFile out(folder + '/' + f.name);
        if (out.open(QIODevice::WriteOnly)) out.write(jpegClaiming(f.w, f.h, f.progressive));
    }
}

void measure(const QString& file) {
    QElapsedTimer clock;
    clock.start();
    std::fflush(stdout); // or the child prints the parent's pending lines again
    const pid_t pid = fork();
    if (pid == 0) {
        const bool thumb = decodeThumbnail(file, 200, 150, 0xff808080).ok;
        const int status = imgsvc::openPicture(file).status;
        std::printf("%-40s thumbnail %-4s open %-18s", qPrintable(QFileInfo(file).fileName()),
                    thumb ? "ok" : "no", qPrintable(imgsvc::statusName(status)));
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    std::printf(" %7lld ms %7ld MB%s\n", clock.elapsed(), usage.ru_maxrss / 1024,
                WIFEXITED(status) ? "" : "  (died)");
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    imgsvc::startup();
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "--make") {
        make(args[1]);
        return 0;
    }
    for (const QString& folder : args)
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
            measure(f.filePath());
    return 0;
}
