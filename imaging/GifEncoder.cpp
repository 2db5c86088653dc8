#include "GifEncoder.h"

#include "ImageServices.h"

#include <QIODevice>

#include <cgif.h>
#include <libimagequant.h>

#include <memory>
#include <utility>
#include <vector>

namespace imgsvc {

namespace {

struct LiqAttrFree {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct LiqImageFree {
    void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct LiqResultFree {
    void operator()(liq_result* r) const { liq_result_destroy(r); }
};

int writeToDevice(void* context, const uint8_t* data, const size_t size) {
    auto* out = static_cast<QIODevice*>(context);
    return out->write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size) ? 0 : -1;
}

int statusOfLiq(liq_error e) {
    return e == LIQ_OUT_OF_MEMORY ? OutOfMemory : GenericError;
}

} // namespace

int encodeGif(const QImage& image, QIODevice& out) {
    if (image.isNull()) return InvalidParameter;
    // The GIF header holds 16-bit sizes.
    if (image.width() > 0xffff || image.height() > 0xffff) return ValueOverflow;
    const int w = image.width(), h = image.height();

    // RGBA8888 is libimagequant's byte order. GIF transparency is all or nothing, so alpha is decided here
    // rather than letting the quantizer spend palette entries on half-transparent shades.
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) return OutOfMemory;
    std::vector<void*> rows(h);
    for (int y = 0; y < h; ++y) {
        uchar* line = rgba.scanLine(y);
        rows[y] = line;
        for (int x = 0; x < w; ++x) {
            uchar* px = line + 4 * x;
            if (px[3] < 128) {
                px[0] = px[1] = px[2] = px[3] = 0;
            } else {
                px[3] = 255;
            }
        }
    }

    std::unique_ptr<liq_attr, LiqAttrFree> attr(liq_attr_create());
    if (!attr) return OutOfMemory;
    liq_set_max_colors(attr.get(), 256);
    std::unique_ptr<liq_image, LiqImageFree> liqImage(
        liq_image_create_rgba_rows(attr.get(), rows.data(), w, h, 0));
    if (!liqImage) return OutOfMemory;
    liq_result* rawResult = nullptr;
    if (liq_error e = liq_image_quantize(liqImage.get(), attr.get(), &rawResult); e != LIQ_OK)
        return statusOfLiq(e);
    std::unique_ptr<liq_result, LiqResultFree> result(rawResult);
    liq_set_dithering_level(result.get(), 1.0f);

    std::vector<uint8_t> indices(size_t(w) * size_t(h));
    if (liq_error e = liq_write_remapped_image(result.get(), liqImage.get(), indices.data(), indices.size());
        e != LIQ_OK)
        return statusOfLiq(e);
    // The palette is final only after remapping.
    const liq_palette* palette = liq_get_palette(result.get());
    if (!palette || palette->count == 0 || palette->count > 256) return GenericError;

    // cgif marks entry 0 as the transparent one, so the quantizer's transparent entry is swapped there.
    std::vector<liq_color> colours(palette->entries, palette->entries + palette->count);
    int transparentIndex = -1;
    for (size_t i = 0; i < colours.size() && transparentIndex < 0; ++i)
        if (colours[i].a < 128) transparentIndex = int(i);
    if (transparentIndex > 0) {
        std::swap(colours[0], colours[size_t(transparentIndex)]);
        const uint8_t t = uint8_t(transparentIndex);
        for (uint8_t& index : indices)
            index = index == 0 ? t : index == t ? 0 : index;
    }
    std::vector<uint8_t> rgb;
    rgb.reserve(colours.size() * 3);
    for (const liq_color& c : colours)
        rgb.insert(rgb.end(), {c.r, c.g, c.b});

    CGIF_Config config{};
    config.pGlobalPalette = rgb.data();
    config.numGlobalPaletteEntries = uint16_t(colours.size());
    config.width = uint16_t(w);
    config.height = uint16_t(h);
    // cgif writes the graphic control block that carries transparency only for "animations"; a single frame
    // that never loops is an ordinary still picture with that block.
    if (transparentIndex >= 0)
        config.attrFlags = CGIF_ATTR_HAS_TRANSPARENCY | CGIF_ATTR_IS_ANIMATED | CGIF_ATTR_NO_LOOP;
    config.pWriteFn = writeToDevice;
    config.pContext = &out;
    CGIF* gif = cgif_newgif(&config);
    if (!gif) return OutOfMemory;

    CGIF_FrameConfig frame{};
    frame.pImageData = indices.data();
    const int added = cgif_addframe(gif, &frame);
    const int closed = cgif_close(gif); // frees gif in every case
    if (added != CGIF_OK || closed != CGIF_OK) {
        return (added == CGIF_EALLOC || closed == CGIF_EALLOC) ? OutOfMemory : Win32Error;
    }
    return Ok;
}

} // namespace imgsvc
