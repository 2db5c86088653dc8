#include "PngDecode.h"

#include <QIODevice>

#include <atomic>
#include <csetjmp>
#include <limits>
#include <vector>

#include <png.h>

namespace pngdecode {

namespace {

using jpegdecode::Decoded;
using jpegdecode::Outcome;

std::atomic<quint64> decodedPictures{0};

void readFromDevice(png_structp png, png_bytep data, png_size_t length) {
    auto* device = static_cast<QIODevice*>(png_get_io_ptr(png));
    if (device->read(reinterpret_cast<char*>(data), qint64(length)) != qint64(length))
        png_error(png, "file ends early");
}

// Warnings (a bad ancillary chunk) are not worth a line on the console; errors jump back to decode.
void onWarning(png_structp, png_const_charp) {}
[[noreturn]] void onError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Everything the error path needs lives here, in memory the frame that calls setjmp only refers to, so its
// values are well defined after the long jump back.
struct Session {
    png_structp png = nullptr;
    png_infop info = nullptr;
    QImage image;
    std::vector<png_bytep> rows;
    bool rowsBegun = false;
    Decoded out;
    ~Session() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

Decoded run(Session& s, QIODevice& device, qint64 memoryLimit) {
    Decoded& out = s.out;
    out.outcome = Outcome::Unsupported;
    if (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) return std::move(out); // the byte order below is QImage's on little-endian
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!s.png) return std::move(out);
    s.info = png_create_info_struct(s.png);
    if (!s.info) return std::move(out);
    if (setjmp(png_jmpbuf(s.png))) {
        // Damaged pixel data stops Qt's reader (the same libpng, set up the same way) just as it stopped
        // this one: decoding a large file a second time to learn that would double the wait.
        s.image = QImage();
        out.outcome = s.rowsBegun ? Outcome::Damaged : Outcome::Unsupported;
        return std::move(out);
    }
    png_set_read_fn(s.png, &device, readFromDevice);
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
    if (depth != 8 || (colour != PNG_COLOR_TYPE_RGB && colour != PNG_COLOR_TYPE_RGB_ALPHA) ||
        png_get_valid(s.png, s.info, PNG_INFO_tRNS))
        return std::move(out);
    const qint64 bytes = qint64(w) * h * 4;
    if (w == 0 || h == 0 || w > 0x7fffffff / 4 || h > 0x7fffffff || (memoryLimit > 0 && bytes > memoryLimit)) {
        out.outcome = Outcome::TooLarge;
        return std::move(out);
    }
    // B, G, R, A in memory: QImage's 32-bit layout; RGB gets an opaque fourth byte.
    png_set_bgr(s.png);
    if (colour == PNG_COLOR_TYPE_RGB) png_set_filler(s.png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    s.image = QImage(int(w), int(h), colour == PNG_COLOR_TYPE_RGB ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    if (s.image.isNull()) {
        out.outcome = Outcome::TooLarge;
        return std::move(out);
    }
    s.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) s.rows[y] = s.image.scanLine(int(y));
    s.rowsBegun = true;
    png_read_image(s.png, s.rows.data());
    png_read_end(s.png, nullptr);
    out.image = std::move(s.image);
    out.outcome = Outcome::Ok;
    decodedPictures.fetch_add(1, std::memory_order_relaxed);
    return std::move(out);
}

} // namespace

Decoded decode(QIODevice& device, qint64 memoryLimit) {
    Session s;
    return run(s, device, memoryLimit);
}

quint64 decodedCount() {
    return decodedPictures.load(std::memory_order_relaxed);
}

} // namespace pngdecode
