#include "JpegDecode.h"
#include "JpegTrap.h"

#include <QIODevice>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE declared first
#include <limits>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo is needed (extended colour spaces)"
#endif

namespace jpegdecode {

namespace {

constexpr int kBlock = 64 * 1024;

// libjpeg's progress monitor, with the work of the scans read so far.
struct Progress {
    jpeg_progress_mgr pub;
    int scan = 0;     // the last scan counted
    qint64 work = 0;  // of every scan so far (see kMaxScanWork)
};

// Everything the error path needs lives here, in memory libjpeg has the address of, so its values are
// well defined after the long jump back.
struct Session {
    Trap trap;
    jpeg_decompress_struct cinfo;
    Progress progress;
    QImage image;
    Decoded out;
};

[[noreturn]] void onError(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<Trap*>(cinfo->err);
    if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) trap->outOfMemory = true;
    std::longjmp(trap->jump, 1);
}

// Counts the scan libjpeg is reading, once; false past kMaxScans scans (as djpeg's -maxscans) or kMaxScanWork.
bool withinBound(const jpeg_decompress_struct& cinfo, Progress& p) {
    if (cinfo.input_scan_number != p.scan) {
        p.scan = cinfo.input_scan_number;
        const int perBlock = 8 + (cinfo.Ah > 0 && cinfo.Ss > 0 ? cinfo.Se - cinfo.Ss + 1 : 0);
        for (int i = 0; i < cinfo.comps_in_scan; ++i)
            p.work += qint64(cinfo.cur_comp_info[i]->width_in_blocks) * cinfo.cur_comp_info[i]->height_in_blocks *
                      perBlock;
    }
    return cinfo.input_scan_number <= kMaxScans && p.work <= kMaxScanWork;
}

// Called between the rows and scans libjpeg reads: past the bound the decode stops.
void onProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (!withinBound(*d, *reinterpret_cast<Progress*>(d->progress))) ERREXIT(cinfo, JMSG_NOMESSAGE);
}

void watchProgress(jpeg_decompress_struct& cinfo, Progress& p) {
    p = {};
    p.pub.progress_monitor = onProgress;
    cinfo.progress = &p.pub;
}

void onMessage(j_common_ptr, int) {}
void onOutput(j_common_ptr) {}

struct DeviceSource {
    jpeg_source_mgr pub;
    QIODevice* device;
    JOCTET buffer[kBlock];
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<DeviceSource*>(cinfo->src);
    qint64 n = src->device->read(reinterpret_cast<char*>(src->buffer), kBlock);
    if (n <= 0) {
        // The file ended early: an end marker lets libjpeg finish with what it has, as its own readers do.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = size_t(n);
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<DeviceSource*>(cinfo->src);
    if (count <= 0) return;
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        fillInput(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
}

// One decode; `attach` points libjpeg at the input. Keep C++ objects with destructors out of the frames
// between here and libjpeg: the error path jumps across them.
template <typename ScaleFor, typename Attach>
Decoded run(Session& s, ScaleFor scaleFor, qint64 memoryLimit, Scratch* scratch, Attach attach,
            bool rgb888 = false) {
    Decoded& out = s.out;
    jpeg_decompress_struct& cinfo = s.cinfo;
    arm(cinfo, s.trap);
    if (setjmp(s.trap.jump)) {
        jpeg_destroy_decompress(&cinfo);
        s.image = QImage();
        out.outcome = s.trap.outOfMemory ? Outcome::TooLarge : Outcome::Damaged;
        return std::move(out);
    }
    jpeg_create_decompress(&cinfo);
    watchProgress(cinfo, s.progress);
    if (memoryLimit > 0) cinfo.mem->max_memory_to_use = long(std::min<qint64>(memoryLimit, LONG_MAX));
    attach(cinfo);
    jpeg_read_header(&cinfo, TRUE);
    out.fullSize = QSize(int(cinfo.image_width), int(cinfo.image_height));
    const bool colourOrGrey =
        (cinfo.num_components == 3 && (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB)) ||
        (cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE);
    if (!colourOrGrey) {
        jpeg_destroy_decompress(&cinfo);
        out.outcome = Outcome::Unsupported;
        return std::move(out);
    }
    const int eighths = scaleFor(out.fullSize);
    if (eighths < 1 || eighths > 16) {
        jpeg_destroy_decompress(&cinfo);
        out.outcome = Outcome::Damaged;
        return std::move(out);
    }
    cinfo.scale_num = unsigned(eighths);
    cinfo.scale_denom = 8;
    // The variants with alpha: with the X ones libjpeg leaves the fourth byte as it finds it, and RGB32
    // wants it opaque.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    cinfo.out_color_space = JCS_EXT_BGRA;
#else
    cinfo.out_color_space = JCS_EXT_ARGB;
#endif
    if (rgb888) cinfo.out_color_space = JCS_RGB; // byte order R, G, B: QImage's RGB888 on any machine
    const int pixelBytes = rgb888 ? 3 : 4;
    const QImage::Format format = rgb888 ? QImage::Format_RGB888 : QImage::Format_RGB32;
    jpeg_calc_output_dimensions(&cinfo);
    const qint64 w = cinfo.output_width, h = cinfo.output_height;
    const qint64 bytes = ((w * pixelBytes + 3) & ~qint64(3)) * h;
    if (w <= 0 || h <= 0 || bytes > std::numeric_limits<int>::max() || (memoryLimit > 0 && bytes > memoryLimit)) {
        jpeg_destroy_decompress(&cinfo);
        out.outcome = Outcome::TooLarge;
        return std::move(out);
    }
    if (scratch) {
        if (uchar* bits = scratch->reserve(size_t(bytes)))
            s.image = QImage(bits, int(w), int(h), qsizetype(bytes / h), format);
    } else {
        s.image = QImage(int(w), int(h), format);
    }
    if (s.image.isNull() || s.image.bytesPerLine() < w * pixelBytes) {
        jpeg_destroy_decompress(&cinfo);
        out.outcome = Outcome::TooLarge;
        return std::move(out);
    }
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = s.image.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out.outcome = Outcome::Ok;
    out.image = std::move(s.image);
    return std::move(out);
}

} // namespace

void arm(jpeg_decompress_struct& cinfo, Trap& trap) {
    cinfo.err = jpeg_std_error(&trap.err);
    trap.err.error_exit = onError;
    trap.err.emit_message = onMessage;
    trap.err.output_message = onOutput;
}

void arm(jpeg_compress_struct& cinfo, Trap& trap) {
    cinfo.err = jpeg_std_error(&trap.err);
    trap.err.error_exit = onError;
    trap.err.emit_message = onMessage;
    trap.err.output_message = onOutput;
}

uchar* Scratch::reserve(std::size_t bytes) {
    if (bytes > capacity_) {
        data_.reset();
        capacity_ = 0;
        data_.reset(new (std::nothrow) uchar[bytes]);
        if (!data_) return nullptr;
        capacity_ = bytes;
    }
    return data_.get();
}

QSize scaledSize(QSize full, int eighths) {
    const auto up = [eighths](int v) { return int((qint64(v) * eighths + 7) / 8); };
    return QSize(up(full.width()), up(full.height()));
}

int scaleEighths(QSize full, QSize atLeast) {
    if (atLeast.isEmpty() || full.isEmpty()) return 8;
    for (int m = 1; m < 8; ++m) {
        const QSize s = scaledSize(full, m);
        if (s.width() >= atLeast.width() && s.height() >= atLeast.height()) return m;
    }
    return 8;
}

Decoded decode(const QByteArray& bytes, QSize atLeast, qint64 memoryLimit, QImage::Format format) {
    if (bytes.isEmpty()) return {};
    Session s;
    return run(
        s, [&](QSize full) { return scaleEighths(full, atLeast); }, memoryLimit, nullptr,
        [&](jpeg_decompress_struct& cinfo) {
            jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
                         static_cast<unsigned long>(bytes.size()));
        },
        format == QImage::Format_RGB888);
}

namespace {

void attachDevice(jpeg_decompress_struct& cinfo, QIODevice& device) {
    // Pool memory of the decoder: freed with it, also on the error path.
    auto* src = static_cast<DeviceSource*>((*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                     JPOOL_PERMANENT, sizeof(DeviceSource)));
    src->pub.init_source = initSource;
    src->pub.fill_input_buffer = fillInput;
    src->pub.skip_input_data = skipInput;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = termSource;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->device = &device;
    cinfo.src = &src->pub;
}

} // namespace

Decoded decode(QIODevice& device, QSize atLeast, qint64 memoryLimit) {
    Session s;
    return run(
        s, [&](QSize full) { return scaleEighths(full, atLeast); }, memoryLimit, nullptr,
        [&](jpeg_decompress_struct& cinfo) { attachDevice(cinfo, device); });
}

bool scansWithinBound(QIODevice& device, qint64 memoryLimit) {
    Session s;
    jpeg_decompress_struct& cinfo = s.cinfo;
    arm(cinfo, s.trap);
    if (setjmp(s.trap.jump)) {
        const bool within = withinBound(cinfo, s.progress); // damage is the decoder's to report
        jpeg_destroy_decompress(&cinfo);
        return within;
    }
    jpeg_create_decompress(&cinfo);
    if (memoryLimit > 0) cinfo.mem->max_memory_to_use = long(std::min<qint64>(memoryLimit, LONG_MAX));
    attachDevice(cinfo, device);
    jpeg_read_header(&cinfo, TRUE);
    s.progress = {};
    if (jpeg_has_multiple_scans(&cinfo)) {
        // Buffered: the scans are read into the coefficients, with no output pass.
        cinfo.buffered_image = TRUE;
        jpeg_start_decompress(&cinfo);
        while (withinBound(cinfo, s.progress) && jpeg_consume_input(&cinfo) != JPEG_REACHED_EOI) {
        }
    }
    const bool within = withinBound(cinfo, s.progress);
    jpeg_destroy_decompress(&cinfo);
    return within;
}

Decoded decodeAt(QIODevice& device, int eighths, qint64 memoryLimit, Scratch* scratch) {
    Session s;
    return run(
        s, [eighths](QSize) { return eighths; }, memoryLimit, scratch,
        [&](jpeg_decompress_struct& cinfo) { attachDevice(cinfo, device); });
}

} // namespace jpegdecode
