// Time and peak memory of one decode per hostile file, each in a child process of its own:
//   veldrin_hostile_bench <folder>...         one line per file: thumbnail and viewer open, ms of each,
//                                             peak MB
//   veldrin_hostile_bench --make <folder>     writes the worst headers still allowed (and some refused)
//   veldrin_hostile_bench --make-scans <folder>
//                                             writes a 4000 x 3000 progressive photograph, the same with
//                                             40 000 scans (a tiny one repeated), a JPEG with 64 MB of fill
//                                             bytes before its frame header, and progressive photographs
//                                             of 500 scans with 64 MB of table segments or 60 MB of fill
//                                             bytes before their first scan
//   veldrin_hostile_bench --make-text <folder>
//                                             writes PNGs whose compressed text inflates to a gigabyte
//   veldrin_hostile_bench --eighth <file>...  a thumbnail's 1/8 decode of a JPEG by libjpeg and by the
//                                             block means: best of 5 in ms, each one's peak MB in a child,
//                                             and how far each is from the exact 8 x 8 area average of the
//                                             full decode (mean and largest, over R, G and B)
//   veldrin_hostile_bench --make-large <folder>
//                                             writes real PNGs of the most pixel data a decode may have
//                                             (and just over it), filtered with Paeth on every row: the
//                                             slowest kind of PNG to decode for its size

#include "PhotoLike.h"
#include "imaging/ImageServices.h"
#include "imaging/JpegDecode.h"
#include "imaging/JpegEighth.h"
#include "support/PictureFixtures.h"
#include "thumbs/ThumbnailDecoder.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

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

void pngChunk(QFile& out, const char* type, const QByteArray& data) {
    QByteArray chunk;
    const quint32 n = quint32(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char(n >> shift));
    chunk.append(type, 4).append(data);
    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData() + 4), uInt(chunk.size() - 4)));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char(crc >> shift));
    out.write(chunk);
}

// Rows of small Paeth residuals: compressible like a photograph, and every pixel through the slowest filter.
bool writePaethPng(const QString& path, quint32 w, quint32 h, int depth, int colour) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write("\x89PNG\r\n\x1A\n", 8);
    QByteArray ihdr;
    for (quint32 v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.append(char(v >> shift));
    ihdr.append(char(depth)).append(char(colour)).append(3, '\0');
    pngChunk(out, "IHDR", ihdr);
    const int channels = colour == 2 ? 3 : colour == 6 ? 4 : 1;
    const size_t rowBytes = size_t(w) * channels * depth / 8;
    std::vector<unsigned char> row(rowBytes + 1);
    std::vector<unsigned char> buffer(1 << 20);
    z_stream z{};
    deflateInit(&z, 1);
    quint32 seed = 1;
    for (quint32 y = 0; y < h; ++y) {
        row[0] = 4; // Paeth
        for (size_t i = 1; i <= rowBytes; ++i) {
            seed = seed * 1103515245u + 12345u;
            row[i] = (seed >> 16) & 3;
        }
        z.next_in = row.data();
        z.avail_in = uInt(row.size());
        const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            rc = deflate(&z, flush);
            const size_t n = buffer.size() - z.avail_out;
            if (n)
                pngChunk(out, "IDAT", QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(n)));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    pngChunk(out, "IEND", {});
    return out.error() == QFile::NoError;
}

void makeLarge(const QString& folder) {
    QDir().mkpath(folder);
    const struct {
        const char* name;
        quint32 w, h;
        int depth, colour;
    } files[] = {
        {"paeth-rgb8-10000x10000.png", 10000, 10000, 8, 2}, // the most 8-bit RGB allowed
        {"paeth-rgba16-6144x6144.png", 6144, 6144, 16, 6},  // the most 16-bit RGBA allowed
        {"paeth-rgb8-10000x10100.png", 10000, 10100, 8, 2}, // refused
    };
    for (const auto& f : files)
        if (!writePaethPng(folder + '/' + f.name, f.w, f.h, f.depth, f.colour))
            std::fprintf(stderr, "cannot write %s\n", f.name);
}

// A photo-like picture encoded progressive by libjpeg: its standard progression, or one whose last scan
// (the last coefficient of Cr, zero throughout) is sent until the file has `scans` scans.
QByteArray progressivePhoto(int w, int h, int scans) {
    quint32 seed = 7;
    const jpeg_scan_info script[] = {{3, {0, 1, 2}, 0, 0, 0, 0},
                                     {1, {0}, 1, 63, 0, 0},
                                     {1, {1}, 1, 63, 0, 0},
                                     {1, {2}, 1, 62, 0, 0},
                                     {1, {2}, 63, 63, 0, 0}};
    const QByteArray bytes =
        fixtures::libjpegEncode(photoLike(w, h, 0, seed), false, [&](jpeg_compress_struct& cinfo) {
            if (scans > 0) {
                cinfo.scan_info = script;
                cinfo.num_scans = int(std::size(script));
            } else {
                jpeg_simple_progression(&cinfo);
            }
        });
    return scans > 0 ? fixtures::withLastScanRepeated(bytes, scans - int(std::size(script))) : bytes;
}

void makeScans(const QString& folder) {
    QDir().mkpath(folder);
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile out(folder + '/' + name);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            std::fprintf(stderr, "cannot write %s\n", name);
    };
    write("progressive-4000x3000.jpg", progressivePhoto(4000, 3000, 0));
    write("scans-40000-4000x3000.jpg", progressivePhoto(4000, 3000, 40000));
    quint32 seed = 3;
    const QByteArray small = fixtures::encoded(photoLike(640, 480, 0, seed), "jpeg");
    const qsizetype sof = small.indexOf("\xFF\xC0");
    write("fill-64MB.jpg", small.left(sof) + QByteArray(64 << 20, '\xFF') + small.mid(sof));
    // Before the first scan of a photograph of 500 scans, large enough to be reduced by 8 for a thumbnail:
    // 975 segments of Huffman tables (each the most a segment holds, defining a table no scan uses, over and
    // over), 64 MB in all; and 60 MB of fill bytes.
    const QByteArray photo = progressivePhoto(1600, 1200, jpegdecode::kMaxScans);
    const qsizetype scan = photo.indexOf("\xFF\xDA");
    const QByteArray table = QByteArray("\x03\x01", 2) + QByteArray(16, '\0'); // DC table 3: one code
    const QByteArray tables = QByteArray("\xFF\xC4\xFF\xF2", 4) + table.repeated(3640); // 65522 bytes long
    write("tables-975-scans-500.jpg", photo.left(scan) + tables.repeated(975) + photo.mid(scan));
    write("fill-60MB-scans-500.jpg", photo.left(scan) + QByteArray(60 << 20, '\xFF') + photo.mid(scan));
}

QByteArray pngChunkBytes(const char* type, const QByteArray& data) {
    QByteArray chunk;
    const quint32 n = quint32(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char(n >> shift));
    chunk.append(type, 4).append(data);
    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData() + 4), uInt(chunk.size() - 4)));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char(crc >> shift));
    return chunk;
}

// PNGs of 64 x 64 whose compressed text inflates to 7.9 MB a chunk (under libpng's limit for one chunk, so a
// decoder that reads it keeps it whole): 140 such chunks behind 2^20 empty ones, past any walk of the chunks
// that stops there; and 130 in a 1 MB file, in colour (libpng here) and with a palette (Qt's reader).
void makeText(const QString& folder) {
    QDir().mkpath(folder);
    QImage picture(64, 64, QImage::Format_RGB32);
    quint32 seed = 5;
    picture = photoLike(64, 64, 0, seed);
    const QByteArray colour = fixtures::encoded(picture, "png");
    const QByteArray palette = fixtures::encoded(picture.convertToFormat(QImage::Format_Indexed8), "png");
    const QByteArray text =
        pngChunkBytes("zTXt", QByteArray("Comment\0\0", 9) + qCompress(QByteArray(7900000, 't'), 9).mid(4));
    const QByteArray empty = pngChunkBytes("vdRn", {});
    const auto write = [&](const char* name, const QByteArray& png, const QByteArray& chunks) {
        const qsizetype data = png.indexOf("IDAT") - 4;
        const QByteArray bytes = png.left(data) + chunks + png.mid(data);
        QFile out(folder + '/' + name);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            std::fprintf(stderr, "cannot write %s\n", name);
    };
    write("ztxt-140-behind-2^20-chunks.png", colour, empty.repeated(1 << 20) + text.repeated(140));
    write("ztxt-130.png", colour, text.repeated(130));
    write("ztxt-130-palette.png", palette, text.repeated(130));
}

// Runs f once in a child and gives its peak resident memory in MB.
template <typename F> long peakMb(F f) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        f();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss / 1024;
}

void eighth(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = f.readAll();
    // Under the program's decode memory limit, as a thumbnail's decodes are.
    const qint64 limit = imgsvc::allocationLimitBytes();
    const auto libjpeg = [&] { return jpegdecode::decode(bytes, QSize(1, 1), limit).outcome; };
    const auto means = [&] {
        QByteArray copy = bytes;
        return jpegeighth::decode(copy, limit).outcome;
    };
    const auto best = [](auto run) {
        qint64 least = -1;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            run();
            least = least < 0 ? t.elapsed() : std::min(least, t.elapsed());
        }
        return least;
    };
    const quint64 before = jpegeighth::decodedCount();
    const qint64 libjpegMs = best(libjpeg), meansMs = best(means);
    std::printf("%-32s libjpeg 1/8 %5lld ms %5ld MB   block means %5lld ms %5ld MB  (%s, %llu taken)\n",
                qPrintable(QFileInfo(path).fileName()), libjpegMs, peakMb(libjpeg), meansMs, peakMb(means),
                means() == jpegdecode::Outcome::Ok ? "ok" : "not taken",
                static_cast<unsigned long long>(jpegeighth::decodedCount() - before));
    // How far each is from what a thumbnail should show: the exact 8 x 8 area average of the full decode.
    const QImage full = jpegdecode::decode(bytes, QSize(), limit).image;
    QByteArray copy = bytes;
    const QImage fromMeans = jpegeighth::decode(copy, limit).image;
    const auto error = [&](const QImage& eighth) {
        double sum = 0, worst = 0;
        if (eighth.isNull() || full.isNull()) return std::pair{-1.0, -1.0};
        for (int oy = 0; oy < eighth.height(); ++oy)
            for (int ox = 0; ox < eighth.width(); ++ox) {
                double area[3] = {};
                int n = 0;
                for (int y = 8 * oy; y < std::min(8 * oy + 8, full.height()); ++y)
                    for (int x = 8 * ox; x < std::min(8 * ox + 8, full.width()); ++x, ++n) {
                        const QRgb p = full.pixel(x, y);
                        area[0] += qRed(p), area[1] += qGreen(p), area[2] += qBlue(p);
                    }
                const QRgb q = eighth.pixel(ox, oy);
                for (const double e : {std::abs(area[0] / n - qRed(q)), std::abs(area[1] / n - qGreen(q)),
                                       std::abs(area[2] / n - qBlue(q))}) {
                    sum += e;
                    worst = std::max(worst, e);
                }
            }
        return std::pair{sum / (3.0 * eighth.width() * eighth.height()), worst};
    };
    const auto [libjpegMean, libjpegWorst] = error(jpegdecode::decode(bytes, QSize(1, 1), limit).image);
    const auto [meansMean, meansWorst] = error(fromMeans);
    std::printf("%-32s against the 8 x 8 area average: libjpeg 1/8 mean %.2f largest %.1f   block means mean "
                "%.2f largest %.1f\n",
                "", libjpegMean, libjpegWorst, meansMean, meansWorst);
}

void measure(const QString& file) {
    QElapsedTimer clock;
    clock.start();
    std::fflush(stdout); // or the child prints the parent's pending lines again
    const pid_t pid = fork();
    if (pid == 0) {
        QElapsedTimer each;
        each.start();
        const bool thumb = decodeThumbnail(file, 200, 150, 0xff808080).ok;
        const qint64 thumbMs = each.restart();
        const int status = imgsvc::openPicture(file).status;
        const qint64 openMs = each.elapsed();
        std::printf("%-40s thumbnail %-3s %6lld ms  open %-18s %6lld ms  both",
                    qPrintable(QFileInfo(file).fileName()), thumb ? "ok" : "no", thumbMs,
                    qPrintable(imgsvc::statusName(status)), openMs);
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
    if (args.size() == 2 && args[0] == "--make-scans") {
        makeScans(args[1]);
        return 0;
    }
    if (args.size() >= 2 && args[0] == "--eighth") {
        for (const QString& file : args.mid(1))
            eighth(file);
        return 0;
    }
    if (args.size() == 2 && args[0] == "--make-text") {
        makeText(args[1]);
        return 0;
    }
    if (args.size() == 2 && args[0] == "--make-large") {
        makeLarge(args[1]);
        return 0;
    }
    for (const QString& folder : args)
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
            measure(f.filePath());
    return 0;
}
