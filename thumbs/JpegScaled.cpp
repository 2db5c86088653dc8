/*
 * Decodes a JPEG from a QIODevice through libjpeg, reduced or enlarged in eighths, into 32-bit
 * pixels. decode sets up the decompressor, whose callbacks pull blocks from the device, then runs
 * readHeader, which fixes the output size, and readPixels, which writes the rows straight into the
 * QImage. An error inside either comes back by longjmp, so each arms its own jump before calling
 * libjpeg.
 */
#include "JpegScaled.h"

#include <QIODevice>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace jpegscaled {

namespace {

constexpr int kReadChunk = 64 * 1024;

struct Source {
    // Must stay first: the callbacks cast cinfo->src back to Source.
    jpeg_source_mgr mgr;
    QIODevice* dev;
    JOCTET buffer[kReadChunk];
};

// What a file cut short ends with: libjpeg then fills the rest grey, as it does in Qt's reader.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// A read error counts as the end of the data too. Returning TRUE each time means libjpeg never
// suspends for want of input.
boolean fillInput(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    const qint64 n = src->dev->read(reinterpret_cast<char*>(src->buffer), kReadChunk);
    if (n <= 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->mgr.next_input_byte = kEndOfImage;
        src->mgr.bytes_in_buffer = sizeof kEndOfImage;
    } else {
        src->mgr.next_input_byte = src->buffer;
        src->mgr.bytes_in_buffer = std::size_t(n);
    }
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long n) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    if (n <= 0) return;
    // With 100 bytes buffered, a skip of 250 drops those, refills and moves 150 into the new
    // block. Past the end each refill still brings two marker bytes, so the loop ends.
    while (n > long(src->mgr.bytes_in_buffer)) {
        n -= long(src->mgr.bytes_in_buffer);
        fillInput(cinfo);
    }
    src->mgr.next_input_byte += n;
    src->mgr.bytes_in_buffer -= std::size_t(n);
}

struct Error {
    // Must stay first, as errorExit casts cinfo->err back to Error.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process.
[[noreturn]] void errorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Error*>(cinfo->err)->jump, 1);
}

void quiet(j_common_ptr) {}

// The two steps that can fail inside libjpeg each run behind their own setjmp, with no C++ object alive in
// the frame a failure jumps across.
bool readHeader(j_decompress_ptr cinfo, Error* err, int scaleNum, bool* rgb) {
    if (setjmp(err->jump)) return false;
    jpeg_read_header(cinfo, TRUE);
    *rgb = cinfo->jpeg_color_space != JCS_CMYK && cinfo->jpeg_color_space != JCS_YCCK;
    // True with rgb false lets decode tell an unsupported colour model from a failure.
    if (!*rgb) return true;
    cinfo->scale_num = unsigned(scaleNum);
    cinfo->scale_denom = 8;
    // Alpha-filling layouts: with the X variants libjpeg may leave the fourth byte undefined.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    cinfo->out_color_space = JCS_EXT_BGRA;
#else
    cinfo->out_color_space = JCS_EXT_ARGB;
#endif
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->do_fancy_upsampling = TRUE;
    // Sets output_width and output_height before decompression starts, so decode can allocate the
    // image first.
    jpeg_calc_output_dimensions(cinfo);
    return true;
}

bool readPixels(j_decompress_ptr cinfo, Error* err, uchar* bits, qsizetype bytesPerLine) {
    if (setjmp(err->jump)) return false;
    jpeg_start_decompress(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = bits + qsizetype(cinfo->output_scanline) * bytesPerLine;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

} // namespace

uchar* Scratch::reserve(std::size_t bytes) {
    if (bytes > capacity_) {
        // The old block goes before the new one is requested, so both never take memory together;
        // its contents are lost. Zeroing the capacity keeps a failed allocation from passing for a
        // usable block.
        data_.reset();
        capacity_ = 0;
        data_.reset(new (std::nothrow) uchar[bytes]);
        if (!data_) return nullptr;
        capacity_ = bytes;
    }
    return data_.get();
}

QSize scaledSize(int w, int h, int scaleNum) {
    // Width 1001 at 3/8 is 375.375: (3003 + 7) / 8 gives 376. The 64-bit product cannot overflow.
    return QSize(int((qint64(w) * scaleNum + 7) / 8), int((qint64(h) * scaleNum + 7) / 8));
}

Outcome decode(QIODevice& dev, int scaleNum, Scratch* scratch, QImage* out) {
    *out = QImage();
    if (scaleNum < 1 || scaleNum > 16) return Failed;
    jpeg_decompress_struct cinfo{};
    Error err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = errorExit;
    err.mgr.output_message = quiet;
    jpeg_create_decompress(&cinfo);
    // Zeroed, so bytes_in_buffer starts at 0 and libjpeg asks fillInput for the first block.
    auto* src = new (std::nothrow) Source{};
    if (!src) {
        jpeg_destroy_decompress(&cinfo);
        return Failed;
    }
    src->dev = &dev;
    src->mgr.init_source = initSource;
    src->mgr.fill_input_buffer = fillInput;
    src->mgr.skip_input_data = skipInput;
    src->mgr.resync_to_restart = jpeg_resync_to_restart;
    src->mgr.term_source = termSource;
    cinfo.src = &src->mgr;

    Outcome outcome = Failed;
    bool rgb = true;
    if (readHeader(&cinfo, &err, scaleNum, &rgb)) {
        if (!rgb) {
            outcome = Unsupported;
        } else {
            const int w = int(cinfo.output_width), h = int(cinfo.output_height);
            const qsizetype bpl = qsizetype(w) * 4;
            QImage image;
            if (scratch) {
                if (uchar* bits = scratch->reserve(std::size_t(bpl) * std::size_t(h)))
                    image = QImage(bits, w, h, bpl, QImage::Format_RGB32);
            } else {
                image = QImage(w, h, QImage::Format_RGB32);
            }
            // A failed reservation or allocation leaves image null and the outcome Failed. The
            // stride must equal bpl because readPixels steps rows by it.
            if (!image.isNull() && image.bytesPerLine() == bpl &&
                readPixels(&cinfo, &err, image.bits(), bpl)) {
                *out = std::move(image);
                outcome = Decoded;
            }
        }
    }
    // Reached after success and failure alike; it also frees what libjpeg held when a jump cut it
    // short.
    jpeg_destroy_decompress(&cinfo);
    delete src;
    return outcome;
}

} // namespace jpegscaled
