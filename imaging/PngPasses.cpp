#include "PngPasses.h"

#include "PngCallbacks.h"
#include "PngDecode.h"

#include <QIODevice>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <vector>

#include <png.h>

namespace pngdecode {

namespace {

using jpegdecode::Decoded;
using jpegdecode::Outcome;

std::atomic<quint64> firstPasses{0};

// What the error path needs, in memory the frame that calls setjmp only refers to.
struct Session {
    png_structp png = nullptr;
    png_infop info = nullptr;
    QImage grid;
    std::vector<png_byte> line;
    bool rowsBegun = false;
    Decoded out;
    ~Session() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// How many passes give a grid of every `step`-th pixel each way: 8 -> 1, 4 -> 3, 2 -> 5.
int passesFor(int step) {
    return step == 8 ? 1 : step == 4 ? 3 : 5;
}

Decoded run(Session& s, QIODevice& device, qint64 memoryLimit, QSize towards, qint64 fromPixels) {
    Decoded& out = s.out;
    out.outcome = Outcome::Unsupported;
    if (Q_BYTE_ORDER != Q_LITTLE_ENDIAN || towards.width() <= 0 || towards.height() <= 0)
        return std::move(out);
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!s.png) return std::move(out);
    s.info = png_create_info_struct(s.png);
    if (!s.info) return std::move(out);
    if (setjmp(png_jmpbuf(s.png))) {
        // Damaged pixel data in the passes read stops a full decode too.
        s.grid = QImage();
        out.outcome = s.rowsBegun ? Outcome::Damaged : Outcome::Unsupported;
        return std::move(out);
    }
    png_set_read_fn(s.png, &device, readFromDevice);
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_MAXIMUM_INFLATE_WINDOW)
    png_set_option(s.png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
#endif
    // Only the pixels matter: every chunk but the palette and its transparency is stepped over unread.
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    pngdecode::stepOverText(s.png); // the chunks libpng knows, text and profiles, too
    png_read_info(s.png, s.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(s.png, s.info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    out.fullSize =
        QSize(int(std::min<png_uint_32>(w, 0x7fffffff)), int(std::min<png_uint_32>(h, 0x7fffffff)));
    if (interlace != PNG_INTERLACE_ADAM7 || qint64(w) * h < fromPixels) return std::move(out);
    // The coarsest grid still twice the thumbnail each way.
    int step = 0;
    for (const int candidate : {8, 4, 2}) {
        const qint64 gw = (qint64(w) + candidate - 1) / candidate,
                     gh = (qint64(h) + candidate - 1) / candidate;
        if (gw >= 2 * qint64(towards.width()) && gh >= 2 * qint64(towards.height())) {
            step = candidate;
            break;
        }
    }
    if (step == 0) return std::move(out);
    const int passes = passesFor(step);
    for (int p = 0; p < passes; ++p)
        if (PNG_PASS_COLS(w, p) == 0 || PNG_PASS_ROWS(h, p) == 0) return std::move(out);
    const int gw = int((w + png_uint_32(step) - 1) / png_uint_32(step));
    const int gh = int((h + png_uint_32(step) - 1) / png_uint_32(step));
    if (memoryLimit > 0 && qint64(gw) * gh * 4 > memoryLimit) {
        out.outcome = Outcome::TooLarge;
        return std::move(out);
    }

    // Any layout to 8-bit B, G, R, A: QImage's 32-bit layout.
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(s.png, s.info, PNG_INFO_tRNS);
    png_set_expand(s.png);
    if (depth == 16) png_set_scale_16(s.png);
    if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(s.png);
    png_set_bgr(s.png);
    if (!alpha) png_set_filler(s.png, 0xff, PNG_FILLER_AFTER);
    // No interlace handling: each pass comes as the small picture it is.
    png_read_update_info(s.png, s.info);
    if (png_get_rowbytes(s.png, s.info) < size_t(w) * 4) return std::move(out);
    s.grid = QImage(gw, gh, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (s.grid.isNull()) {
        out.outcome = Outcome::TooLarge;
        return std::move(out);
    }
    s.line.resize(png_get_rowbytes(s.png, s.info));
    s.rowsBegun = true;
    for (int p = 0; p < passes; ++p) {
        const png_uint_32 rows = PNG_PASS_ROWS(h, p), cols = PNG_PASS_COLS(w, p);
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(s.png, s.line.data(), nullptr);
            // Every pixel of these passes lies on the grid.
            auto* to = reinterpret_cast<quint32*>(
                s.grid.scanLine(int(PNG_ROW_FROM_PASS_ROW(r, p) / png_uint_32(step))));
            const auto* from = reinterpret_cast<const quint32*>(s.line.data());
            for (png_uint_32 c = 0; c < cols; ++c)
                to[PNG_COL_FROM_PASS_COL(c, p) / png_uint_32(step)] = from[c];
        }
    }
    // The rest of the file is never read.
    out.image = std::move(s.grid);
    out.outcome = Outcome::Ok;
    firstPasses.fetch_add(1, std::memory_order_relaxed);
    return std::move(out);
}

} // namespace

Decoded decodeFirstPasses(QIODevice& device, qint64 memoryLimit, QSize towards, qint64 fromPixels) {
    Session s;
    return run(s, device, memoryLimit, towards, fromPixels);
}

quint64 firstPassesCount() {
    return firstPasses.load(std::memory_order_relaxed);
}

} // namespace pngdecode
