#include "PngDecode.h"
#include "PngCallbacks.h"

#include <QIODevice>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <vector>

#include <png.h>

namespace pngdecode {

void readFromDevice(png_structp png, png_bytep data, png_size_t length) {
    auto* device = static_cast<QIODevice*>(png_get_io_ptr(png));
    if (device->read(reinterpret_cast<char*>(data), qint64(length)) != qint64(length))
        png_error(png, "file ends early");
}

void onWarning(png_structp, png_const_charp) {}

void onError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

namespace {

using jpegdecode::Decoded;
using jpegdecode::Outcome;

std::atomic<quint64> decodedPictures{0};
std::atomic<quint64> reducedPictures{0};

// Where one pixel of a reduced line takes its source pixels from: [from, to), the first and last ones
// only partly.
struct Span {
    png_uint_32 from, to;
    double firstWeight, lastWeight;
};

// Everything the error path needs lives here, in memory the frame that calls setjmp only refers to, so its
// values are well defined after the long jump back.
struct Session {
    png_structp png = nullptr;
    png_infop info = nullptr;
    QImage image;
    std::vector<png_bytep> rows;
    std::vector<png_byte> line; // reducing: the line being read
    std::vector<Span> spans;    // reducing: the source pixels of each output pixel
    std::vector<double> spread; // reducing: the line spread over the output's pixels, four channels each
    std::vector<double> sums;   // reducing: the output lines it adds into
    bool rowsBegun = false;
    bool rowsDone = false; // every row of the picture was read
    Decoded out;
    ~Session() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Each output pixel is the exact area average of the part of the picture it covers, alpha-weighted as
// smooth scaling averages (premultiplied): one line of the picture is held at a time, spread over the
// output line's pixels, and added into the one or two output lines it falls on (a line covers at most two
// when the picture is at least twice the output's height).
void readReduced(Session& s, png_uint_32 w, png_uint_32 h, QSize to, bool alpha) {
    const int ow = to.width(), oh = to.height();
    const double sx = double(w) / ow, sy = double(h) / oh;
    std::vector<Span>& spans = s.spans;
    spans.resize(size_t(ow));
    for (int ox = 0; ox < ow; ++ox) {
        const double a = ox * sx, b = ox + 1 == ow ? double(w) : (ox + 1) * sx;
        Span& sp = spans[size_t(ox)];
        sp.from = png_uint_32(a);
        sp.to = std::min(w, png_uint_32(std::ceil(b)));
        sp.firstWeight = std::min(b, double(sp.from + 1)) - a;
        sp.lastWeight = b - double(sp.to - 1);
        if (sp.to - 1 == sp.from) sp.lastWeight = sp.firstWeight;
    }
    s.line.resize(size_t(w) * 4);
    s.spread.assign(size_t(ow) * 4, 0.0);
    s.sums.assign(size_t(ow) * 8, 0.0); // this output line, then the next
    s.rowsBegun = true;
    const double area = sx * sy;
    int oy = 0;

    auto finish = [&](int line) {
        auto* out = reinterpret_cast<quint32*>(s.image.scanLine(line));
        const double* v = s.sums.data();
        for (int ox = 0; ox < ow; ++ox, v += 4) {
            const auto level = [&](double x) { return quint32(std::clamp(x / area + 0.5, 0.0, 255.0)); };
            const quint32 av = alpha ? level(v[3]) : 255;
            const auto c = [&](int i) { return std::min(level(v[i]), av); };
            out[ox] = (av << 24) | (c(2) << 16) | (c(1) << 8) | c(0);
        }
        std::copy(s.sums.begin() + qsizetype(ow) * 4, s.sums.end(), s.sums.begin());
        std::fill(s.sums.begin() + qsizetype(ow) * 4, s.sums.end(), 0.0);
    };

    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(s.png, s.line.data(), nullptr);
        const png_byte* line = s.line.data();
        double* spread = s.spread.data();
        for (int ox = 0; ox < ow; ++ox, spread += 4) {
            const Span& sp = spans[size_t(ox)];
            double b = 0, g = 0, r = 0, a = 0;
            for (png_uint_32 x = sp.from; x < sp.to; ++x) {
                const png_byte* p = line + size_t(x) * 4;
                const double f = x == sp.from ? sp.firstWeight : x + 1 == sp.to ? sp.lastWeight : 1.0;
                const double pa = alpha ? p[3] * f : f;
                const double m = alpha ? pa / 255.0 : f;
                b += p[0] * m;
                g += p[1] * m;
                r += p[2] * m;
                a += pa;
            }
            spread[0] = b, spread[1] = g, spread[2] = r, spread[3] = a;
        }
        // The part of this line in output line oy, and the rest in the next.
        const double lineEnd = oy + 1 == oh ? double(h) : (oy + 1) * sy;
        const double here = std::clamp(lineEnd - y, 0.0, 1.0);
        double* cur = s.sums.data();
        double* next = cur + size_t(ow) * 4;
        for (size_t i = 0; i < size_t(ow) * 4; ++i) {
            cur[i] += s.spread[i] * here;
            if (here < 1.0) next[i] += s.spread[i] * (1.0 - here);
        }
        if (y + 1 >= lineEnd && oy < oh) finish(oy++);
    }
    while (oy < oh)
        finish(oy++);
}

Decoded run(Session& s, QIODevice& device, qint64 memoryLimit, QSize towards) {
    Decoded& out = s.out;
    out.outcome = Outcome::Unsupported;
    if (Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
        return std::move(out); // the byte order below is QImage's on little-endian
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!s.png) return std::move(out);
    s.info = png_create_info_struct(s.png);
    if (!s.info) return std::move(out);
    if (setjmp(png_jmpbuf(s.png))) {
        // Damaged pixel data stops Qt's reader (the same libpng, set up the same way) just as it stopped
        // this one: decoding a large file a second time to learn that would double the wait.
        // Every row was read: what follows the pixels (a missing end chunk or its CRC, as some writers
        // leave it) does not spoil the picture, and Qt's reader shows such files too.
        if (s.rowsDone) {
            out.image = std::move(s.image);
            out.outcome = Outcome::Ok;
            decodedPictures.fetch_add(1, std::memory_order_relaxed);
            return std::move(out);
        }
        s.image = QImage();
        out.outcome = s.rowsBegun ? Outcome::Damaged : Outcome::Unsupported;
        return std::move(out);
    }
    png_set_read_fn(s.png, &device, readFromDevice);
    stepOverText(s.png);
    // As Qt's reader does: files whose compressed data claims too small a window still open.
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_MAXIMUM_INFLATE_WINDOW)
    png_set_option(s.png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
#endif
    png_read_info(s.png, s.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(s.png, s.info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    out.fullSize = QSize(int(std::min<png_uint_32>(w, std::numeric_limits<int>::max())),
                         int(std::min<png_uint_32>(h, std::numeric_limits<int>::max())));
    const qint64 bytes = qint64(w) * h * 4;
    if (w == 0 || h == 0 || w > 0x7fffffff / 4 || h > 0x7fffffff ||
        (memoryLimit > 0 && bytes > memoryLimit)) {
        out.outcome = Outcome::TooLarge;
        return std::move(out);
    }
    // Any layout (palette, grey, 1 to 16 bits, a transparent colour) to 8-bit B, G, R, A in memory: QImage's
    // 32-bit layout; without alpha the fourth byte is opaque.
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(s.png, s.info, PNG_INFO_tRNS);
    png_set_expand(s.png);
    if (depth == 16) png_set_scale_16(s.png);
    if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(s.png);
    png_set_bgr(s.png);
    if (!alpha) png_set_filler(s.png, 0xff, PNG_FILLER_AFTER);
    // Reduced while read when that saves holding the picture: at least twice the size asked for each way.
    if (interlace == PNG_INTERLACE_NONE && towards.width() > 0 && towards.height() > 0 &&
        w / 2 >= png_uint_32(towards.width()) && h / 2 >= png_uint_32(towards.height())) {
        png_read_update_info(s.png, s.info);
        if (png_get_rowbytes(s.png, s.info) != size_t(w) * 4) return std::move(out);
        s.image = QImage(towards, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (s.image.isNull()) {
            out.outcome = Outcome::TooLarge;
            return std::move(out);
        }
        readReduced(s, w, h, towards, alpha);
        s.rowsDone = true;
        reducedPictures.fetch_add(1, std::memory_order_relaxed);
        png_read_end(s.png, nullptr);
        out.image = std::move(s.image);
        out.outcome = Outcome::Ok;
        decodedPictures.fetch_add(1, std::memory_order_relaxed);
        return std::move(out);
    }
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    if (png_get_rowbytes(s.png, s.info) != size_t(w) * 4) return std::move(out);
    s.image = QImage(int(w), int(h), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (s.image.isNull()) {
        out.outcome = Outcome::TooLarge;
        return std::move(out);
    }
    s.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        s.rows[y] = s.image.scanLine(int(y));
    s.rowsBegun = true;
    png_read_image(s.png, s.rows.data());
    s.rowsDone = true;
    png_read_end(s.png, nullptr);
    out.image = std::move(s.image);
    out.outcome = Outcome::Ok;
    decodedPictures.fetch_add(1, std::memory_order_relaxed);
    return std::move(out);
}

} // namespace

Decoded decode(QIODevice& device, qint64 memoryLimit, QSize towards) {
    Session s;
    return run(s, device, memoryLimit, towards);
}

namespace {

bool isStepped(const char* type) {
    for (const char* t : {"tEXt", "zTXt", "iTXt", "iCCP"})
        if (std::memcmp(type, t, 4) == 0) return true;
    return false;
}

} // namespace

void stepOverText(png_struct_def* png) {
    static const png_byte stepped[] = "tEXt\0zTXt\0iTXt\0iCCP";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, stepped, 4);
}

void WithoutText::nextChunk() {
    pending_ = source_.read(8);
    pendingAt_ = 0;
    if (pending_.size() < 8) {
        ended_ = true;
        return;
    }
    if (++chunks_ == 0) return; // the signature
    const auto* b = reinterpret_cast<const uchar*>(pending_.constData());
    const quint32 length = quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3];
    // The header chunk always passes (whatever it is, the decoder is to judge it), and so does any chunk with
    // a length no PNG may have.
    if (chunks_ > 1 && length <= 0x7fffffff && isStepped(pending_.constData() + 4)) {
        const qint64 n = qint64(length) + 4; // and its CRC
        pending_.clear();
        if (source_.skip(n) != n) ended_ = true;
        return;
    }
    chunkIsEnd_ = std::memcmp(pending_.constData() + 4, "IEND", 4) == 0;
    passLeft_ = qint64(length) + 4;
}

qint64 WithoutText::readData(char* data, qint64 maxSize) {
    qint64 done = 0;
    while (done < maxSize) {
        if (pendingAt_ < pending_.size()) {
            const qint64 n = std::min<qint64>(maxSize - done, pending_.size() - pendingAt_);
            std::memcpy(data + done, pending_.constData() + pendingAt_, size_t(n));
            pendingAt_ += n;
            done += n;
        } else if (passLeft_ > 0) {
            const qint64 n = source_.read(data + done, std::min(passLeft_, maxSize - done));
            if (n <= 0) {
                // Qt's reader takes a file that ends before the end chunk's CRC (which never varies), as a
                // file it could seek in: the same here.
                if (chunkIsEnd_ && passLeft_ <= 4) {
                    pending_ = QByteArray("\xAE\x42\x60\x82", 4).right(passLeft_);
                    pendingAt_ = 0;
                }
                passLeft_ = 0;
                ended_ = true;
                continue;
            }
            passLeft_ -= n;
            done += n;
        } else if (ended_) {
            break;
        } else {
            nextChunk();
        }
    }
    return done > 0 || !ended_ ? done : -1;
}

quint64 decodedCount() {
    return decodedPictures.load(std::memory_order_relaxed);
}

quint64 reducedCount() {
    return reducedPictures.load(std::memory_order_relaxed);
}

} // namespace pngdecode
