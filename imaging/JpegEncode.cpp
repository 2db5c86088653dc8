/*
 * Compresses a QImage into an in-memory JPEG with full-resolution colour: the picture is first
 * converted to RGB888, then fed to libjpeg row by row, and a libjpeg error that jumps back yields
 * an empty array.
 */
#include "JpegEncode.h"

#include "JpegTrap.h"

#include <algorithm>
#include <cstdlib>

namespace jpegencode {

namespace {

// What the error path needs, in memory the frame that calls setjmp only refers to.
struct Session {
    jpeg_compress_struct cinfo{};
    jpegdecode::Trap trap;
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    bool created = false;
    // Runs in the caller's frame, so it cleans up after a jump as well; libjpeg leaves freeing the
    // jpeg_mem_dest buffer to its user.
    ~Session() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(memory);
    }
};

QByteArray run(Session& s, const QImage& rgb, int quality) {
    jpegdecode::arm(s.cinfo, s.trap);
    if (setjmp(s.trap.jump)) return {};
    jpeg_create_compress(&s.cinfo);
    s.created = true;
    jpeg_mem_dest(&s.cinfo, &s.memory, &s.size);
    s.cinfo.image_width = JDIMENSION(rgb.width());
    s.cinfo.image_height = JDIMENSION(rgb.height());
    s.cinfo.input_components = 3;
    s.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s.cinfo);
    // TRUE caps quantiser entries at 255, the baseline limit, which low qualities would exceed.
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    // Must follow jpeg_set_defaults, which gives luminance 2 x 2 sampling and so halves chroma
    // both ways.
    for (int c = 0; c < s.cinfo.num_components; ++c)
        s.cinfo.comp_info[c].h_samp_factor = s.cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&s.cinfo, TRUE);
    while (s.cinfo.next_scanline < s.cinfo.image_height) {
        // Fetched per row because QImage pads rows to 4 bytes: 5 pixels take 15 bytes, stored as
        // 16.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(s.cinfo.next_scanline)));
        jpeg_write_scanlines(&s.cinfo, &row, 1);
    }
    // Flushes the last data and sets memory and size, so the copy comes after it.
    jpeg_finish_compress(&s.cinfo);
    return QByteArray(reinterpret_cast<const char*>(s.memory), qsizetype(s.size));
}

} // namespace

QByteArray baseline444(const QImage& image, int quality) {
    if (image.isNull()) return {};
    // Transparency goes as it goes to any opaque 32-bit picture of the program's (over black).
    const QImage rgb = (image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image)
                           .convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) return {};
    Session s;
    return run(s, rgb, std::clamp(quality, 0, 100));
}

} // namespace jpegencode
