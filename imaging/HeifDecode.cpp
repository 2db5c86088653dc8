#include "HeifDecode.h"

#include "Exif.h"

#include <QIODevice>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <libheif/heif.h>

namespace heifdecode {

namespace {

std::atomic<quint64> g_thumbnails{0};

int64_t position(void* device) {
    return static_cast<QIODevice*>(device)->pos();
}
int readBytes(void* data, size_t size, void* device) {
    auto* d = static_cast<QIODevice*>(device);
    return d->read(static_cast<char*>(data), qint64(size)) == qint64(size) ? 0 : 1;
}
int seekTo(int64_t to, void* device) {
    return static_cast<QIODevice*>(device)->seek(to) ? 0 : 1;
}
heif_reader_grow_status growTo(int64_t size, void* device) {
    return size <= static_cast<QIODevice*>(device)->size() ? heif_reader_grow_status_size_reached
                                                           : heif_reader_grow_status_size_beyond_eof;
}
const heif_reader kReader = {1, position, readBytes, seekTo, growTo};

struct Free {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    void operator()(heif_image* i) const { heif_image_release(i); }
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
template <typename T> using Owned = std::unique_ptr<T, Free>;

struct Opened {
    Owned<heif_context> context;
    Owned<heif_image_handle> primary;
};

Opened open(QIODevice& device) {
    Opened o;
    if (!device.seek(0)) return o;
    o.context.reset(heif_context_alloc());
    if (!o.context) return o;
    if (heif_context_read_from_reader(o.context.get(), &kReader, &device, nullptr).code != heif_error_Ok) {
        o.context.reset();
        return o;
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(o.context.get(), &handle).code == heif_error_Ok)
        o.primary.reset(handle);
    return o;
}

QByteArray exifOf(const heif_image_handle* handle) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return {};
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    // Four bytes give where the TIFF structure starts behind them.
    if (size < 4 || size > size_t(exif::kMaxBlockBytes) + 4) return {};
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return {};
    const quint32 skip = (quint32(quint8(block[0])) << 24) | (quint32(quint8(block[1])) << 16) |
                         (quint32(quint8(block[2])) << 8) | quint8(block[3]);
    if (skip > size - 4) return {};
    return block.mid(4 + qsizetype(skip));
}

// The smallest thumbnail the file carries that covers `towards`; null when none does.
Owned<heif_image_handle> thumbnailFor(const heif_image_handle* primary, QSize towards) {
    Owned<heif_image_handle> best;
    const int n = heif_image_handle_get_number_of_thumbnails(primary);
    if (n <= 0 || n > 64) return best;
    std::vector<heif_item_id> ids(size_t(n), 0);
    heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), n);
    for (heif_item_id id : ids) {
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_thumbnail(primary, id, &t).code != heif_error_Ok || !t) continue;
        Owned<heif_image_handle> thumb(t);
        const int w = heif_image_handle_get_width(t), h = heif_image_handle_get_height(t);
        if (w < towards.width() || h < towards.height()) continue;
        if (!best || qint64(w) * h < qint64(heif_image_handle_get_width(best.get())) *
                                         heif_image_handle_get_height(best.get()))
            best = std::move(thumb);
    }
    return best;
}

} // namespace

bool isHeif(const QByteArray& head) {
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    const QByteArray brand = head.mid(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" ||
        brand == "hevx")
        return true;
    // A general brand: the file names HEVC among its compatible brands (read by libheif).
    if (brand != "mif1" && brand != "msf1") return false;
    return heif_main_brand(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size())) !=
               heif_avif &&
           heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size())) ==
               heif_filetype_yes_supported;
}

Inspected inspect(QIODevice& device) {
    Inspected out;
    const Opened o = open(device);
    if (!o.primary) return out;
    out.size =
        QSize(heif_image_handle_get_width(o.primary.get()), heif_image_handle_get_height(o.primary.get()));
    out.alpha = heif_image_handle_has_alpha_channel(o.primary.get()) != 0;
    out.exif = exifOf(o.primary.get());
    out.ok = !out.size.isEmpty();
    return out;
}

jpegdecode::Decoded decode(QIODevice& device, qint64 memoryLimit, QSize towards) {
    jpegdecode::Decoded d;
    const Opened o = open(device);
    if (!o.primary) return d;
    const heif_image_handle* picture = o.primary.get();
    d.fullSize = QSize(heif_image_handle_get_width(picture), heif_image_handle_get_height(picture));
    Owned<heif_image_handle> thumb;
    if (towards.isValid() && !towards.isEmpty()) thumb = thumbnailFor(picture, towards);
    if (thumb) picture = thumb.get();
    const qint64 w = heif_image_handle_get_width(picture), h = heif_image_handle_get_height(picture);
    if (w <= 0 || h <= 0) return d;
    if (w * h * 4 > std::numeric_limits<int>::max() || (memoryLimit > 0 && w * h * 4 > memoryLimit)) {
        d.outcome = jpegdecode::Outcome::TooLarge;
        return d;
    }
    const bool alpha = heif_image_handle_has_alpha_channel(picture) != 0;
    Owned<heif_decoding_options> options(heif_decoding_options_alloc());
    if (!options) return d;
    options->convert_hdr_to_8bit = 1;
    // A thumbnail's decode is one of several the fill runs at once, one a core.
    if (thumb || towards.isValid()) heif_context_set_max_decoding_threads(o.context.get(), 1);
    heif_image* decoded = nullptr;
    const heif_error e =
        heif_decode_image(picture, &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    Owned<heif_image> image(decoded);
    if (e.code != heif_error_Ok || !image) {
        if (e.code == heif_error_Memory_allocation_error ||
            e.subcode == heif_suberror_Security_limit_exceeded)
            d.outcome = jpegdecode::Outcome::TooLarge;
        return d;
    }
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int pw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int ph = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || pw <= 0 || ph <= 0 || stride < pw * (alpha ? 4 : 3)) return d;
    const QImage view(plane, pw, ph, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    d.image = view.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (d.image.isNull()) {
        d.outcome = jpegdecode::Outcome::TooLarge;
        return d;
    }
    if (thumb) ++g_thumbnails;
    d.outcome = jpegdecode::Outcome::Ok;
    return d;
}

quint64 thumbnailCount() {
    return g_thumbnails.load();
}

} // namespace heifdecode
