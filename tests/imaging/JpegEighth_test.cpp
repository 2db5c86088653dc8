#include "imaging/JpegEighth.h"

#include "imaging/ImageServices.h"
#include "imaging/JpegDecode.h"
#include "thumbs/ThumbnailDecoder.h"

#include "support/PictureFixtures.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio> // jpeglib.h needs FILE declared first
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

using jpegdecode::Outcome;

// Colour in gentle gradients, as in photographs (no channel past 255); brightness in a pattern of 8 x 8
// blocks, so a block out of place shows; a little noise; and in the larger ones a sharp red square, where
// the colour detail libjpeg keeps and the block means do not part.
QImage picture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    quint32 seed = 11;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 28);
            const bool square = w >= 320 && h >= 240 && x > w / 3 && x < w / 2 && y > h / 3 && y < h / 2;
            const int p = ((x / 8 + 2 * (y / 8)) % 4) * 15 + n;
            const QRgb c =
                square ? qRgb(230, 30 + n, 40)
                       : qRgb(30 + x * 100 / 1600 + p, 30 + y * 100 / 1600 + p, 60 + (x + y) * 60 / 3200 + p);
            img.setPixel(x, y, c);
        }
    return img;
}

// How the scans are laid out: one scan of everything; one per component; libjpeg's standard progression;
// progressive with one DC scan per component (as MozJPEG writes); progressive with the DC sent in three
// steps of successive approximation, interleaved and per component.
enum class Scans { One, PerComponent, Progressive, DcPerComponent, DcRefined };

struct Layout {
    const char* name;
    int w = 333, h = 250;
    int lumaH = 2, lumaV = 2; // chroma is always 1 x 1
    bool grey = false;
    int restartRows = 0, restartMcus = 0;
    Scans scans = Scans::One;
    bool arithmetic = false;
    J_COLOR_SPACE space = JCS_YCbCr;
};

// The scan script of a layout for n components; empty for libjpeg's own.
std::vector<jpeg_scan_info> script(Scans scans, int n) {
    std::vector<jpeg_scan_info> s;
    const auto each = [&](int Ss, int Se, int Ah, int Al) {
        for (int c = 0; c < n; ++c)
            s.push_back({1, {c, 0, 0, 0}, Ss, Se, Ah, Al});
    };
    const auto all = [&](int Ah, int Al) { s.push_back({n, {0, 1, 2, 0}, 0, 0, Ah, Al}); };
    switch (scans) {
    case Scans::PerComponent:
        each(0, 63, 0, 0);
        break;
    case Scans::DcPerComponent:
        each(0, 0, 0, 0);
        s.push_back({1, {0}, 1, 5, 0, 0});
        s.push_back({1, {0}, 6, 63, 0, 0});
        for (int c = 1; c < n; ++c)
            s.push_back({1, {c}, 1, 63, 0, 0});
        break;
    case Scans::DcRefined:
        all(0, 2);
        s.push_back({1, {0}, 1, 63, 0, 1});
        all(2, 1);
        for (int c = 1; c < n; ++c)
            s.push_back({1, {c}, 1, 63, 0, 0});
        each(0, 0, 1, 0);
        s.push_back({1, {0}, 1, 63, 1, 0});
        break;
    default:
        break;
    }
    return s;
}

QByteArray encode(const Layout& l) {
    const std::vector<jpeg_scan_info> scans = script(l.scans, l.grey ? 1 : 3);
    return fixtures::libjpegEncode(picture(l.w, l.h), l.grey, [&](jpeg_compress_struct& cinfo) {
        if (!l.grey) {
            if (l.space != JCS_YCbCr) jpeg_set_colorspace(&cinfo, l.space);
            cinfo.comp_info[0].h_samp_factor = l.lumaH;
            cinfo.comp_info[0].v_samp_factor = l.lumaV;
        }
        cinfo.restart_in_rows = l.restartRows;
        cinfo.restart_interval = unsigned(l.restartMcus);
        cinfo.arith_code = l.arithmetic ? TRUE : FALSE;
        if (l.scans == Scans::Progressive) jpeg_simple_progression(&cinfo);
        if (!scans.empty()) {
            cinfo.scan_info = scans.data();
            cinfo.num_scans = int(scans.size());
        }
    });
}

jpegdecode::Decoded means(QByteArray bytes, QImage::Format format = QImage::Format_RGB32) {
    return jpegeighth::decode(bytes, 0, format);
}

using fixtures::Difference;
using fixtures::difference;

// The offset of the first byte after the start-of-scan segment.
qsizetype scanStart(const QByteArray& jpeg) {
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    return sos < 0 ? -1 : sos + 2 + ((quint8(jpeg[sos + 2]) << 8) | quint8(jpeg[sos + 3]));
}

// Each scan's header and the marker after its data.
struct ScanAt {
    qsizetype header, end;
};

std::vector<ScanAt> scansOf(const QByteArray& jpeg) {
    std::vector<ScanAt> scans;
    for (qsizetype at = jpeg.indexOf("\xFF\xDA"); at >= 0; at = jpeg.indexOf("\xFF\xDA", scans.back().end)) {
        qsizetype end = at + 2 + ((quint8(jpeg[at + 2]) << 8) | quint8(jpeg[at + 3]));
        for (; end + 1 < jpeg.size(); ++end) {
            const int next = quint8(jpeg[end + 1]);
            if (quint8(jpeg[end]) == 0xFF && next != 0 && (next < 0xD0 || next > 0xD7)) break;
        }
        scans.push_back({at, end});
    }
    return scans;
}

} // namespace

TEST(JpegEighth, EveryLayoutCamerasWriteGivesLibjpegsEighth) {
    // Without subsampled colour, every sample is a block mean in both decoders: equal to the byte. With
    // it, only the colour detail the chroma's AC terms hold inside a block is missing.
    const Layout layouts[] = {
        {"4:2:0"},
        {"4:2:2", 333, 250, 2, 1},
        {"4:4:4", 333, 250, 1, 1},
        {"4:1:1", 333, 250, 4, 1},
        {"4:4:0", 333, 250, 1, 2},
        {"grey", 333, 250, 1, 1, true},
        {"restart every 3 units", 333, 250, 2, 2, false, 0, 3},
        {"restart every unit", 100, 60, 2, 2, false, 0, 1},
        {"restart every row", 333, 250, 2, 2, false, 1},
        {"grey with restarts", 75, 41, 1, 1, true, 0, 7},
        {"one pixel", 1, 1},
        {"one block", 8, 8, 1, 1},
        {"narrow and tall", 9, 700},
        {"wide and flat", 900, 17, 2, 1},
        // Progressive: only the DC scans are read. Scans of one component hold only its blocks inside the
        // picture (100 x 52 has a column and a row of padding in 4:2:0), not whole units.
        {"progressive 4:2:0", 333, 250, 2, 2, false, 0, 0, Scans::Progressive},
        {"progressive 4:2:2", 333, 250, 2, 1, false, 0, 0, Scans::Progressive},
        {"progressive 4:4:4", 333, 250, 1, 1, false, 0, 0, Scans::Progressive},
        {"progressive grey", 333, 250, 1, 1, true, 0, 0, Scans::Progressive},
        {"progressive with restarts", 333, 250, 2, 2, false, 0, 3, Scans::Progressive},
        {"DC per component 4:2:0", 100, 52, 2, 2, false, 0, 0, Scans::DcPerComponent},
        {"DC per component 4:4:4", 333, 250, 1, 1, false, 0, 0, Scans::DcPerComponent},
        {"DC per component grey", 75, 41, 1, 1, true, 0, 0, Scans::DcPerComponent},
        {"DC per component, restart every row", 100, 52, 2, 2, false, 1, 0, Scans::DcPerComponent},
        {"DC per component 4:4:4, restart every 5", 333, 250, 1, 1, false, 0, 5, Scans::DcPerComponent},
        {"DC refined 4:2:0", 100, 52, 2, 2, false, 0, 0, Scans::DcRefined},
        {"DC refined 4:4:4 with restarts", 333, 250, 1, 1, false, 0, 2, Scans::DcRefined},
        {"DC refined grey", 333, 250, 1, 1, true, 0, 0, Scans::DcRefined},
        {"progressive one pixel", 1, 1, 2, 2, false, 0, 0, Scans::DcRefined},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const QByteArray bytes = encode(l);
        const jpegdecode::Decoded expected = jpegdecode::decode(bytes, QSize(1, 1), 0);
        ASSERT_EQ(expected.outcome, Outcome::Ok);
        for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGB888}) {
            const jpegdecode::Decoded d = means(bytes, format);
            ASSERT_EQ(d.outcome, Outcome::Ok);
            EXPECT_EQ(d.fullSize, QSize(l.w, l.h));
            EXPECT_EQ(d.image.format(), format);
            ASSERT_EQ(d.image.size(), jpegdecode::scaledSize(QSize(l.w, l.h), 1));
            const Difference diff = difference(d.image, expected.image);
            const bool subsampled = !l.grey && (l.lumaH > 1 || l.lumaV > 1);
            if (!subsampled) {
                EXPECT_EQ(diff.worst, 0);
            } else {
                EXPECT_LE(diff.mean, 1.5);
                EXPECT_LE(diff.worst, 128); // the square's edge
            }
        }
    }
}

TEST(JpegEighth, LeavesOtherLayoutsToLibjpeg) {
    const Layout layouts[] = {
        {"arithmetic coding", 333, 250, 2, 2, false, 0, 0, Scans::One, true},
        {"progressive arithmetic coding", 333, 250, 2, 2, false, 0, 0, Scans::Progressive, true},
        {"one scan per component", 333, 250, 1, 1, false, 0, 0, Scans::PerComponent},
        {"RGB without transform", 333, 250, 1, 1, false, 0, 0, Scans::One, false, JCS_RGB},
        {"progressive RGB", 333, 250, 1, 1, false, 0, 0, Scans::Progressive, false, JCS_RGB},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const QByteArray bytes = encode(l);
        ASSERT_EQ(jpegdecode::decode(bytes, QSize(1, 1), 0).outcome, Outcome::Ok);
        EXPECT_EQ(means(bytes).outcome, Outcome::Unsupported);
    }
}

TEST(JpegEighth, IrregularScansAreLeftToLibjpegWhole) {
    const QByteArray good = encode({"4:2:0 with restarts", 333, 250, 2, 2, false, 0, 4});
    ASSERT_EQ(means(good).outcome, Outcome::Ok);
    const qsizetype scan = scanStart(good);
    ASSERT_GT(scan, 0);

    std::vector<std::pair<const char*, QByteArray>> cases;
    cases.emplace_back("cut in the scan", good.left(scan + (good.size() - scan) / 2));
    cases.emplace_back("cut before the end marker", good.left(good.size() - 2));
    QByteArray swapped = good;
    const qsizetype rst0 = swapped.indexOf("\xFF\xD0", scan), rst1 = swapped.indexOf("\xFF\xD1", scan);
    ASSERT_GT(rst0, 0);
    ASSERT_GT(rst1, 0);
    swapped[rst0 + 1] = '\xD1';
    swapped[rst1 + 1] = '\xD0';
    cases.emplace_back("restart markers out of order", swapped);
    QByteArray dropped = good;
    dropped.remove(rst1, 2);
    cases.emplace_back("a restart marker missing", dropped);
    // Sixteen one bits are no code in any table the standard allows; 64 of them hold a code start however
    // the bits before them fall.
    QByteArray noCode = good;
    noCode.replace(scan + 40, 16, QByteArray("\xFF\x00", 2).repeated(8));
    cases.emplace_back("no such code", noCode);
    QByteArray extra = good;
    extra.insert(good.size() - 2, QByteArray("\xFF\xDA", 2));
    cases.emplace_back("another marker before the end", extra);
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(means(bytes).outcome, Outcome::Unsupported);
    }

    EXPECT_EQ(means(QByteArray()).outcome, Outcome::Unsupported);
    EXPECT_EQ(means(good.left(2) + QByteArray(300, '\x55')).outcome, Outcome::Unsupported);
}

TEST(JpegEighth, DamagedScansNeverReadPastTheirData) {
    // Bytes flipped all over the scans: whatever the outcome, the decoder stays inside its buffer (the
    // sanitizers watch) and a picture it gives has the right size.
    const Layout layouts[] = {
        {"4:2:0", 160, 120},
        {"progressive", 160, 120, 2, 2, false, 0, 0, Scans::Progressive},
        {"DC per component with restarts", 160, 120, 2, 2, false, 0, 2, Scans::DcPerComponent},
        {"DC refined", 160, 120, 2, 2, false, 0, 0, Scans::DcRefined},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const QByteArray good = encode(l);
        const qsizetype scan = scanStart(good);
        quint32 seed = 5;
        int taken = 0;
        for (int round = 0; round < 200; ++round) {
            QByteArray bytes = good;
            for (int i = 0; i < 8; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const qsizetype at = scan + qsizetype(seed % quint32(good.size() - scan - 2));
                bytes[at] = char(seed >> 24);
            }
            const jpegdecode::Decoded d = means(bytes);
            if (d.outcome == Outcome::Ok) {
                EXPECT_EQ(d.image.size(), QSize(20, 15)) << round;
                ++taken;
            } else {
                EXPECT_EQ(d.outcome, Outcome::Unsupported) << round;
            }
        }
        EXPECT_GT(taken, 0); // damage the path cannot see (in the AC data) still gives a picture
    }
}

TEST(JpegEighth, ProgressiveFilesItCannotTakeAreLeftToLibjpeg) {
    const QByteArray perComponent =
        encode({"DC per component", 333, 250, 2, 2, false, 0, 0, Scans::DcPerComponent});
    const QByteArray refined = encode({"DC refined", 333, 250, 2, 2, false, 0, 0, Scans::DcRefined});
    const std::vector<ScanAt> p = scansOf(perComponent), r = scansOf(refined);
    ASSERT_EQ(p.size(), 7u);
    ASSERT_EQ(r.size(), 9u);
    ASSERT_EQ(means(perComponent).outcome, Outcome::Ok);
    ASSERT_EQ(means(refined).outcome, Outcome::Ok);

    std::vector<std::pair<const char*, QByteArray>> cases;
    cases.emplace_back("a component's DC never comes",
                       QByteArray(perComponent).remove(p[2].header, p[2].end - p[2].header));
    cases.emplace_back("a cut first DC scan", perComponent.left((p[0].header + p[0].end) / 2));
    cases.emplace_back("a cut DC refinement", refined.left((r[2].header + r[2].end) / 2));
    cases.emplace_back(
        "a first DC scan again",
        QByteArray(perComponent).insert(p[1].header, perComponent.mid(p[0].header, p[0].end - p[0].header)));
    cases.emplace_back(
        "a line count between scans",
        QByteArray(perComponent).insert(p[1].header, QByteArray("\xFF\xDC\x00\x04\x00\xFA", 6)));
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(jpegdecode::decode(bytes, QSize(1, 1), 0).outcome, Outcome::Ok); // libjpeg shows them
        EXPECT_EQ(means(bytes).outcome, Outcome::Unsupported);
    }
}

TEST(JpegEighth, ProgressiveFilesCutOrDamagedInTheirAcScansGiveLibjpegsEighth) {
    // Grey and 4:4:4 need no colour detail: equal to the byte, also where the last DC bits never came.
    const QByteArray grey = encode({"grey", 333, 250, 1, 1, true, 0, 0, Scans::Progressive});
    const QByteArray colour = encode({"4:4:4", 333, 250, 1, 1, false, 0, 0, Scans::Progressive});
    const std::vector<ScanAt> g = scansOf(grey), c = scansOf(colour);
    ASSERT_EQ(g.size(), 6u); // DC refinement in the fifth
    ASSERT_EQ(c.size(), 10u);
    QByteArray damaged = grey;
    damaged.replace(g[1].header + 40, 30, QByteArray(30, '\x55'));

    std::vector<std::pair<const char*, QByteArray>> cases;
    cases.emplace_back("grey cut in its last scan", grey.left((g[5].header + g[5].end) / 2));
    cases.emplace_back("grey cut before the DC refinement", grey.left((g[2].header + g[2].end) / 2));
    cases.emplace_back("grey ending after a scan", grey.left(g[3].end));
    cases.emplace_back("grey with damaged AC data", damaged);
    cases.emplace_back("4:4:4 cut in its last scan", colour.left((c[9].header + c[9].end) / 2));
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const jpegdecode::Decoded expected = jpegdecode::decode(bytes, QSize(1, 1), 0);
        ASSERT_EQ(expected.outcome, Outcome::Ok);
        const jpegdecode::Decoded d = means(bytes);
        ASSERT_EQ(d.outcome, Outcome::Ok);
        EXPECT_EQ(difference(d.image, expected.image).worst, 0);
    }
    // Without its last DC bits the picture differs: the case above is not the whole file again.
    EXPECT_GT(difference(means(grey.left(g[3].end)).image, means(grey).image).worst, 0);
}

TEST(JpegEighth, ReadsNoMoreScansThanLibjpeg) {
    const QByteArray base = encode({"grey", 64, 48, 1, 1, true, 0, 0, Scans::Progressive});
    const int own = int(scansOf(base).size());
    const QByteArray most = fixtures::withLastScanRepeated(base, jpegdecode::kMaxScans - own);
    const QByteArray over = fixtures::withLastScanRepeated(base, jpegdecode::kMaxScans - own + 1);
    ASSERT_EQ(scansOf(over).size(), size_t(jpegdecode::kMaxScans + 1));
    EXPECT_EQ(jpegdecode::decode(most, QSize(1, 1), 0).outcome, Outcome::Ok);
    EXPECT_EQ(means(most).outcome, Outcome::Ok);
    // libjpeg stops there too, so the file is not handed on to it.
    EXPECT_EQ(jpegdecode::decode(over, QSize(1, 1), 0).outcome, Outcome::Damaged);
    EXPECT_EQ(means(over).outcome, Outcome::Damaged);
}

TEST(JpegEighth, ThumbnailsTakeItAndOtherDecodesDoNot) {
    imgsvc::startup();
    QTemporaryDir dir;
    const auto save = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString baseline = save(QStringLiteral("a.jpg"), encode({"4:2:0", 1600, 1200}));
    const QString progressive =
        save(QStringLiteral("b.jpg"), encode({"p", 1600, 1200, 2, 2, false, 0, 0, Scans::Progressive}));
    const QByteArray whole = encode({"4:2:0", 1600, 1200});
    const QString cut = save(QStringLiteral("c.jpg"), whole.left(whole.size() * 3 / 4));

    // A thumbnail of a baseline or progressive file comes from the means, once, and looks like libjpeg's.
    for (const QString& path : {baseline, progressive}) {
        SCOPED_TRACE(path.toStdString());
        quint64 before = jpegeighth::decodedCount();
        const ThumbnailResult fast = decodeThumbnail(path, 200, 150, 0xff000000);
        ASSERT_TRUE(fast.ok);
        EXPECT_EQ(jpegeighth::decodedCount(), before + 1);
        EXPECT_EQ(fast.thumb.size(), QSize(200, 150));
        QFile file(path);
        QImageReader reader;
        ASSERT_EQ(imgsvc::prepareReader(file, reader), imgsvc::Ok);
        reader.setScaledSize(QSize(200, 150));
        QImage exact;
        before = jpegeighth::decodedCount();
        ASSERT_EQ(imgsvc::readPicture(reader, &exact), imgsvc::Ok); // the viewer's and the resize's way
        EXPECT_EQ(jpegeighth::decodedCount(), before);
        const Difference diff = difference(fast.thumb, exact);
        EXPECT_LE(diff.mean, 1.5);
        EXPECT_LE(diff.worst, 128);
    }

    // A cut file still makes a thumbnail, through libjpeg as before: grey where its data ends.
    quint64 before = jpegeighth::decodedCount();
    const ThumbnailResult partial = decodeThumbnail(cut, 200, 150, 0xff000000);
    ASSERT_TRUE(partial.ok);
    EXPECT_EQ(jpegeighth::decodedCount(), before);
    const QRgb bottom = partial.thumb.pixel(100, 149);
    EXPECT_EQ(qRed(bottom), qGreen(bottom));
    EXPECT_NEAR(qRed(bottom), 128, 2);

    // A box larger than an eighth of the picture needs more than the means.
    before = jpegeighth::decodedCount();
    EXPECT_TRUE(decodeThumbnail(baseline, 400, 300, 0xff000000).ok);
    EXPECT_EQ(jpegeighth::decodedCount(), before);
}

namespace {

// A Huffman-table segment of about `bytes` that defines DC table 3, which no scan uses, over and over.
QByteArray unusedTables(int bytes) {
    const QByteArray table = QByteArray("\x03\x01", 2) + QByteArray(15, '\0') + QByteArray(1, '\0');
    const QByteArray body = table.repeated(std::max(1, (bytes - 4) / int(table.size())));
    const int length = int(body.size()) + 2;
    return QByteArray("\xFF\xC4", 2) + char(length >> 8) + char(length & 0xff) + body;
}

// The JPEG with `before` in front of its first scan's header, and its last scan sent `times` more times, each
// after `between`.
QByteArray withSegments(const QByteArray& jpeg, const QByteArray& before, const QByteArray& between,
                        int times) {
    const qsizetype first = jpeg.indexOf("\xFF\xDA"), last = jpeg.lastIndexOf("\xFF\xDA"),
                    eoi = jpeg.lastIndexOf("\xFF\xD9");
    const QByteArray lastScan = jpeg.mid(last, eoi - last);
    return jpeg.left(first) + before + jpeg.mid(first, eoi - first) + (between + lastScan).repeated(times) +
           jpeg.mid(eoi);
}

// The most this process has had resident since resetPeak(), in kilobytes.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("5"); // the peak becomes what is resident now
}
qint64 peakKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
qint64 residentKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

TEST(JpegEighth, HeadersBeforeManyScansAreReadOnce) {
    // Table segments and fill bytes before the first scan, and tables between the later ones: every scan's
    // header is read after all of them, yet each byte is read once, not once for every scan after it.
    const struct {
        const char* name;
        Layout layout;
        int beforeFirst, fill, between, times;
    } cases[] = {
        {"grey, tables before the first scan",
         {"g", 333, 250, 1, 1, true, 0, 0, Scans::Progressive},
         40,
         0,
         0,
         60},
        {"grey, fill bytes before the first scan",
         {"g", 333, 250, 1, 1, true, 0, 0, Scans::Progressive},
         0,
         1,
         0,
         60},
        {"4:2:0 DC per component with restarts, tables between the scans",
         {"c", 100, 52, 2, 2, false, 1, 0, Scans::DcPerComponent},
         4,
         1,
         1,
         60},
        {"4:2:0 DC refined, tables everywhere",
         {"r", 100, 52, 2, 2, false, 0, 0, Scans::DcRefined},
         8,
         1,
         1,
         40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray before;
        for (int i = 0; i < c.beforeFirst; ++i)
            before += unusedTables(16000);
        before += QByteArray(c.fill * 64000, '\xFF');
        const QByteArray between = c.between ? unusedTables(16000) : QByteArray();
        const QByteArray bytes = withSegments(encode(c.layout), before, between, c.times);
        const jpegdecode::Decoded expected = jpegdecode::decode(bytes, QSize(1, 1), 0);
        ASSERT_EQ(expected.outcome, Outcome::Ok);
        const quint64 was = jpegeighth::headerBytesRead();
        const jpegdecode::Decoded d = means(bytes);
        const quint64 read = jpegeighth::headerBytesRead() - was;
        ASSERT_EQ(d.outcome, Outcome::Ok);
        const Difference diff = difference(d.image, expected.image);
        EXPECT_LE(diff.mean, c.layout.grey ? 0.0 : 1.5);
        // Everything but the scans' data, once; scan 0's header of a few bytes twice.
        EXPECT_GE(read, quint64(before.size() + c.times * between.size()));
        EXPECT_LE(read, quint64(bytes.size()));
    }
}

TEST(JpegEighth, HeadersClaimingMoreThanTheScansHoldAllocateNothing) {
    // A few hundred bytes whose frame header claims 65500 x 65500: the scans cannot hold a bit for each of
    // its blocks, which is seen before gigabytes of them are allocated.
    QFile hostile(QStringLiteral(VELDRIN_TEST_DATA "/hostile/progressive-444-65500x65500.jpg"));
    ASSERT_TRUE(hostile.open(QIODevice::ReadOnly));
    const QByteArray claims = hostile.readAll();
    ASSERT_LT(claims.size(), 1000);
    const auto claiming = [](QByteArray jpeg, int w, int h) {
        const qsizetype sof = jpeg.indexOf(jpeg.contains("\xFF\xC2") ? "\xFF\xC2" : "\xFF\xC0");
        jpeg[sof + 5] = char(h >> 8);
        jpeg[sof + 6] = char(h & 0xff);
        jpeg[sof + 7] = char(w >> 8);
        jpeg[sof + 8] = char(w & 0xff);
        return jpeg;
    };
    const std::pair<const char*, QByteArray> cases[] = {
        {"the hostile file", claims},
        {"progressive grey",
         claiming(encode({"g", 64, 48, 1, 1, true, 0, 0, Scans::Progressive}), 65500, 65500)},
        {"DC per component",
         claiming(encode({"c", 64, 48, 2, 2, false, 0, 0, Scans::DcPerComponent}), 65500, 65500)},
        {"baseline 4:4:4", claiming(encode({"b", 64, 48, 1, 1}), 65500, 65500)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        resetPeak();
        const qint64 resident = residentKb();
        EXPECT_EQ(means(bytes).outcome, Outcome::Unsupported);
        EXPECT_LT(peakKb() - resident, 32 * 1024);
    }
}

TEST(JpegEighth, MemoryLimitIsKeptBeforeAllocating) {
    const QByteArray baseline = encode({"4:2:0", 1600, 1200});
    const QByteArray progressive = encode({"p", 1600, 1200, 2, 2, false, 0, 0, Scans::Progressive});
    for (const QByteArray& bytes : {baseline, progressive}) {
        // The output alone takes 200 x 150 x 4 bytes.
        QByteArray copy = bytes;
        EXPECT_EQ(jpegeighth::decode(copy, 200 * 150 * 4).outcome, Outcome::TooLarge);
        copy = bytes;
        EXPECT_EQ(jpegeighth::decode(copy, 4 << 20).outcome, Outcome::Ok);
    }
}
