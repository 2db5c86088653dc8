#pragma once

// HEIC files made with libheif's own encoder (x265), as a phone writes them: HEVC, optionally turned by the
// container (irot/imir) with the EXIF block beside it, and a thumbnail of its own.

#include <QByteArray>
#include <QImage>

#include <cstring>

#include <libheif/heif.h>

namespace heiffix {

struct Options {
    int orientation = 1;   // written as the container's turns, as libheif writes them
    int thumbnailSide = 0; // a thumbnail fitting this square; 0: none
    QByteArray exifTiff;   // an EXIF block (TIFF structure) to carry; empty: none
    int quality = 50;
};

// The HEIC bytes of `image` (opaque); empty when libheif has no HEVC encoder.
inline QByteArray encode(const QImage& picture, const Options& o = {}) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    QByteArray out;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, o.quality);
        heif_image* image = nullptr;
        heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          &image);
        heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + size_t(y) * size_t(stride), rgb.constScanLine(y), size_t(rgb.width()) * 3);
        heif_encoding_options* options = heif_encoding_options_alloc();
        options->image_orientation = heif_orientation(o.orientation);
        heif_image_handle* handle = nullptr;
        if (heif_context_encode_image(ctx, image, encoder, options, &handle).code == heif_error_Ok) {
            if (o.thumbnailSide > 0) {
                heif_image_handle* thumb = nullptr;
                heif_context_encode_thumbnail(ctx, image, handle, encoder, options, o.thumbnailSide, &thumb);
                if (thumb) heif_image_handle_release(thumb);
            }
            if (!o.exifTiff.isEmpty())
                heif_context_add_exif_metadata(ctx, handle, o.exifTiff.constData(), int(o.exifTiff.size()));
            heif_writer writer;
            writer.writer_api_version = 1;
            writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
                static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
                return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
            };
            heif_context_write(ctx, &writer, &out);
            heif_image_handle_release(handle);
        }
        heif_encoding_options_free(options);
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(ctx);
    return out;
}

} // namespace heiffix
