#pragma once

// Hand-made picture files for the image tests: damaged ones and headers that claim absurd sizes; and how far
// two decoded pictures part.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE declared first
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace fixtures {

inline void putLE16(QByteArray& b, quint16 v) {
    b.append(char(v & 0xff));
    b.append(char(v >> 8));
}
inline void putLE32(QByteArray& b, quint32 v) {
    putLE16(b, quint16(v & 0xffff));
    putLE16(b, quint16(v >> 16));
}
inline void putBE32(QByteArray& b, quint32 v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        b.append(char((v >> shift) & 0xff));
}

inline quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xffffffffu;
    for (char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void pngChunk(QByteArray& b, const char* type, const QByteArray& data) {
    putBE32(b, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    b.append(typed);
    putBE32(b, crc32(typed));
}

// A well-formed PNG signature and header chunk for a w x h picture (RGBA unless told), followed by a scrap of
// data.
inline QByteArray pngClaiming(quint32 w, quint32 h, int depth = 8, int colour = 6 /* RGBA */) {
    QByteArray b("\x89PNG\r\n\x1A\n", 8);
    QByteArray ihdr;
    putBE32(ihdr, w);
    putBE32(ihdr, h);
    ihdr.append(char(depth));
    ihdr.append(char(colour));
    ihdr.append(3, char(0));
    pngChunk(b, "IHDR", ihdr);
    pngChunk(b, "IDAT", QByteArray::fromHex("789c030000000001"));
    pngChunk(b, "IEND", {});
    return b;
}

// A 24-bit BMP header for w x h with almost no pixel data.
inline QByteArray bmpClaiming(qint32 w, qint32 h) {
    QByteArray b("BM", 2);
    putLE32(b, 54 + 16);
    putLE32(b, 0);
    putLE32(b, 54);
    putLE32(b, 40);
    putLE32(b, quint32(w));
    putLE32(b, quint32(h));
    putLE16(b, 1);
    putLE16(b, 24);
    putLE32(b, 0); // BI_RGB
    putLE32(b, 0);
    putLE32(b, 2835);
    putLE32(b, 2835);
    putLE32(b, 0);
    putLE32(b, 0);
    b.append(16, char(0x7f));
    return b;
}

// A valid 24-bit 2 x 2 BMP stored top-down (negative height): red, blue over green, white.
inline QByteArray topDownBmp() {
    QByteArray b = bmpClaiming(2, -2);
    b.chop(16);
    const char rows[] = "\x00\x00\xff"
                        "\xff\x00\x00"
                        "\x00\x00" // red, blue (BGR), padding
                        "\x00\xff\x00"
                        "\xff\xff\xff"
                        "\x00\x00"; // green, white
    b.append(rows, 16);
    return b;
}

// A GIF whose screen and single image are w x h, with a two-colour table and a token of data.
inline QByteArray gifClaiming(quint16 w, quint16 h) {
    QByteArray b("GIF89a", 6);
    putLE16(b, w);
    putLE16(b, h);
    b.append(char(0x80)); // global table of 2 entries
    b.append(char(0));
    b.append(char(0));
    b.append(QByteArray::fromHex("000000ffffff"));
    b.append(char(0x2c));
    putLE16(b, 0);
    putLE16(b, 0);
    putLE16(b, w);
    putLE16(b, h);
    b.append(char(0));
    b.append(char(2));                         // LZW minimum code size
    b.append(QByteArray::fromHex("02448400")); // one short block, then the block terminator
    b.append(char(0x3b));
    return b;
}

// A little-endian, uncompressed 8-bit grey TIFF header for w x h with a few bytes of pixels.
inline QByteArray tiffClaiming(quint32 w, quint32 h) {
    QByteArray b("II*\0", 4);
    putLE32(b, 8);
    struct Entry {
        quint16 tag, type;
        quint32 count, value;
    };
    const quint32 dataOffset = 8 + 2 + 9 * 12 + 4;
    const Entry entries[] = {
        {256, 4, 1, w},          {257, 4, 1, h}, {258, 3, 1, 8}, {259, 3, 1, 1},  {262, 3, 1, 1},
        {273, 4, 1, dataOffset}, {277, 3, 1, 1}, {278, 4, 1, h}, {279, 4, 1, 16},
    };
    putLE16(b, quint16(std::size(entries)));
    for (const Entry& e : entries) {
        putLE16(b, e.tag);
        putLE16(b, e.type);
        putLE32(b, e.count);
        putLE32(b, e.value); // SHORT values sit in the low half, little-endian
    }
    putLE32(b, 0);
    b.append(16, char(0x40));
    return b;
}

// A picture encoded in memory by Qt's own writer.
inline QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, format).write(image);
    return bytes;
}

inline QByteArray randomBytes(int n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b)
        c = char(gen.bounded(256));
    // Make sure the noise does not begin with a real signature by chance.
    b[0] = 'x';
    return b;
}

// The classic 1 x 1 fully transparent GIF.
inline QByteArray transparentPixelGif() {
    return QByteArray::fromHex(
        "47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");
}

// Marker byte of the first start-of-frame segment of a JPEG (0xC0 baseline, 0xC2 progressive), or -1.
inline int jpegFrameMarker(const QByteArray& jpeg) {
    if (!jpeg.startsWith("\xFF\xD8")) return -1;
    int pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (quint8(jpeg[pos]) != 0xff) return -1;
        const int marker = quint8(jpeg[pos + 1]);
        if (marker == 0xff) {
            ++pos; // fill byte
            continue;
        }
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            return marker;
        if (marker == 0xda) return -1; // scan data before any frame header
        const int length = (quint8(jpeg[pos + 2]) << 8) | quint8(jpeg[pos + 3]);
        pos += 2 + length;
    }
    return -1;
}

// A picture encoded by libjpeg itself, so each layout is exactly what an encoder makes of it: in colour, or
// grey from its green. configure(cinfo) sets what it wants after jpeg_set_defaults (quality 90).
template <typename Configure>
QByteArray libjpegEncode(const QImage& picture, bool grey, Configure configure) {
    const QImage img = picture.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = JDIMENSION(img.width());
    cinfo.image_height = JDIMENSION(img.height());
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    configure(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> greyLine(size_t(img.width()));
    while (cinfo.next_scanline < cinfo.image_height) {
        const uchar* line = img.constScanLine(int(cinfo.next_scanline));
        if (grey) {
            for (int x = 0; x < img.width(); ++x) greyLine[size_t(x)] = line[3 * x + 1];
            line = greyLine.data();
        }
        JSAMPROW row = const_cast<JSAMPROW>(line);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(mem), qsizetype(size));
    std::free(mem);
    return bytes;
}

// The JPEG with its last scan (header and data; the tables before it stay in force) sent `times` more times
// before its end. A decoder reads every copy as a pass over the picture; a tiny scan repeated makes a file
// whose decode never ends without a bound on the scans.
inline QByteArray withLastScanRepeated(const QByteArray& jpeg, int times) {
    const qsizetype sos = jpeg.lastIndexOf("\xFF\xDA"), eoi = jpeg.lastIndexOf("\xFF\xD9");
    if (sos < 0 || eoi < sos) return {};
    return jpeg.left(eoi) + jpeg.mid(sos, eoi - sos).repeated(times) + jpeg.mid(eoi);
}

// How far two pictures of one size part, over the red, green and blue of every pixel.
struct Difference {
    int worst = 0;
    double mean = 0;
};

inline Difference difference(const QImage& a, const QImage& b) {
    Difference d;
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int e : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) {
                d.worst = std::max(d.worst, e);
                sum += e;
            }
        }
    d.mean = double(sum) / (3.0 * a.width() * a.height());
    return d;
}

} // namespace fixtures
