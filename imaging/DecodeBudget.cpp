#include "DecodeBudget.h"

#include "Exif.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace decodebudget {

namespace {

constexpr qint64 kSaturated = std::numeric_limits<qint64>::max() / 4;
constexpr int kMaxPngChunks = 1 << 20; // walking further costs time and tells nothing new

qint64 mul(qint64 a, qint64 b) {
    if (a <= 0 || b <= 0) return 0;
    return a > kSaturated / b ? kSaturated : a * b;
}
qint64 add(qint64 a, qint64 b) {
    return a > kSaturated - b ? kSaturated : a + b;
}

// Reads a device through a block of its bytes, so a walk over many small segments (or fill bytes) costs the
// reads of those bytes, not a seek and a read each.
class Blocks {
public:
    explicit Blocks(QIODevice& dev) : dev_(dev), size_(dev.size()) {}
    qint64 size() const { return size_; }

    // Exactly n bytes (at most a block) at pos; false past the end.
    bool read(qint64 pos, char* out, qint64 n) {
        if (!hold(pos, n)) return false;
        std::memcpy(out, buffer_.data() + (pos - start_), size_t(n));
        return true;
    }
    // The first position from pos on whose byte is (or, with `equal` false, is not) value; size() if none.
    qint64 find(qint64 pos, char value, bool equal = true) {
        for (; pos < size_ && hold(pos, 1); pos = start_ + filled_) {
            const char* from = buffer_.data() + (pos - start_);
            const char* end = buffer_.data() + filled_;
            const char* at = equal ? static_cast<const char*>(std::memchr(from, value, size_t(end - from)))
                                   : std::find_if(from, end, [value](char c) { return c != value; });
            if (at && at != end) return start_ + (at - buffer_.data());
        }
        return size_;
    }

private:
    static constexpr qint64 kBlock = 64 * 1024;

    bool hold(qint64 pos, qint64 n) {
        if (pos < 0 || n > kBlock) return false;
        if (pos >= start_ && pos + n <= start_ + filled_) return true;
        start_ = pos;
        filled_ = dev_.seek(pos) ? std::max<qint64>(0, dev_.read(buffer_.data(), kBlock)) : 0;
        return n <= filled_;
    }

    QIODevice& dev_;
    const qint64 size_;
    std::vector<char> buffer_ = std::vector<char>(size_t(kBlock));
    qint64 start_ = 0, filled_ = 0;
};
quint32 be16(const char* p) {
    return (quint32(quint8(p[0])) << 8) | quint8(p[1]);
}
quint32 be32(const char* p) {
    return (be16(p) << 16) | be16(p + 2);
}
quint32 le16(const char* p) {
    return (quint32(quint8(p[1])) << 8) | quint8(p[0]);
}
quint32 le32(const char* p) {
    return (le16(p + 2) << 16) | le16(p);
}

bool isStartOfFrame(int m) {
    return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
}

Header inspectJpeg(QIODevice& dev) {
    Header h;
    h.known = true;
    h.damaged = true;
    Blocks in(dev);
    const qint64 size = in.size();
    qint64 pos = 2;
    bool haveFrame = false;
    int hMax = 1, vMax = 1;
    int sampling[4][2] = {};
    char b[4];
    while (pos + 4 <= size) {
        // Stray bytes between segments, and fill bytes before a marker, are skipped as libjpeg skips them.
        pos = in.find(pos, char(0xff));
        const qint64 code = in.find(pos, char(0xff), false);
        if (code + 2 > size) return h;
        pos = code - 1;
        if (!in.read(code, b, 1)) return h;
        const int marker = quint8(b[0]);
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01 || marker == 0x00) {
            pos += 2;
            continue;
        }
        if (marker == 0xd9) return h; // end of image before any scan
        if (!in.read(pos + 2, b, 2)) return h;
        const qint64 length = be16(b);
        if (length < 2) return h;
        if (isStartOfFrame(marker)) {
            if (haveFrame) return h;
            char f[6 + 4 * 3];
            if (length < 8 || !in.read(pos + 4, f, 6)) return h;
            h.height = be16(f + 1);
            h.width = be16(f + 3);
            h.components = quint8(f[5]);
            if (h.width == 0 || h.height == 0 || h.components < 1 || h.components > 4) return h;
            if (length < 8 + 3 * h.components || !in.read(pos + 10, f + 6, 3 * h.components)) return h;
            for (int c = 0; c < h.components; ++c) {
                const int s = quint8(f[6 + 3 * c + 1]);
                sampling[c][0] = std::max(1, s >> 4);
                sampling[c][1] = std::max(1, s & 15);
                hMax = std::max(hMax, sampling[c][0]);
                vMax = std::max(vMax, sampling[c][1]);
            }
            h.fullBuffer = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
            haveFrame = true;
        } else if (marker == 0xe1 && h.exifAt < 0 && length >= 8) {
            char id[6];
            if (in.read(pos + 4, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0) {
                h.exifAt = pos + 10;
                h.exifLength = std::min<qint64>(length - 8, exif::kMaxBlockBytes);
            }
        } else if (marker == 0xda) {
            if (!haveFrame || !in.read(pos + 4, b, 1)) return h;
            // A first scan that does not hold every component means the decoder buffers the whole picture.
            if (quint8(b[0]) < h.components) h.fullBuffer = true;
            break;
        }
        pos += 2 + length;
    }
    if (!haveFrame || pos + 4 > size) return h;
    h.damaged = false;
    h.nativeBytesPerPixel = h.components == 1 ? 1 : 4;
    h.convertBytesPerPixel = h.components == 1 ? 4 : 0;
    // The decoder's working rows: one band of MCUs across the picture, two bytes per coefficient.
    h.fixedBytes = mul(h.width, 8 * vMax * h.components * 2);
    if (h.fullBuffer) {
        // 64 coefficients of two bytes for every block of every component, padded to whole MCUs.
        for (int c = 0; c < h.components; ++c) {
            const qint64 mcuW = 8 * hMax, mcuH = 8 * vMax;
            const qint64 bw = (h.width + mcuW - 1) / mcuW * sampling[c][0];
            const qint64 bh = (h.height + mcuH - 1) / mcuH * sampling[c][1];
            h.fixedBytes = add(h.fixedBytes, mul(mul(bw, bh), 128));
        }
    }
    return h;
}

// What a decode keeps of a chunk other than pixel data: the chunk itself; nothing of text and colour
// profiles, which the decoders step over (see pngdecode::WithoutText).
qint64 chunkCost(const QByteArray& type, qint64 length) {
    return type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "iCCP" ? 0 : length;
}

Header inspectPng(QIODevice& dev) {
    Header h;
    h.known = true;
    h.damaged = true;
    Blocks in(dev);
    const qint64 size = in.size();
    char b[13];
    if (!in.read(8, b, 8) || be32(b) != 13 || QByteArray(b + 4, 4) != "IHDR") return h;
    if (!in.read(16, b, 13)) return h;
    h.width = be32(b);
    h.height = be32(b + 4);
    const int depth = quint8(b[8]), colour = quint8(b[9]);
    if (h.width == 0 || h.height == 0 || h.width > 0x7fffffff || h.height > 0x7fffffff) return h;
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    h.fileBytesPerPixel = std::max(1, channels * depth / 8);
    if (depth == 16) {
        h.nativeBytesPerPixel = 8;
        h.convertBytesPerPixel = 4;
    } else if (colour == 0 || colour == 3) {
        h.nativeBytesPerPixel = 1;
        h.convertBytesPerPixel = 4;
    }
    qint64 pos = 8 + 12 + 13;
    for (int n = 0; n < kMaxPngChunks && pos + 12 <= size; ++n) {
        if (!in.read(pos, b, 8)) break;
        const qint64 length = be32(b);
        const QByteArray type(b + 4, 4);
        if (length > 0x7fffffff) return h;
        if (pos + 12 + length > size) {
            // A cut-off picture is the decoder's to report; any other chunk longer than the file is a lie
            // that would make the decoder allocate its claimed length.
            if (type == "IDAT") break;
            return h;
        }
        if (type == "IEND") break;
        if (type == "eXIf" && h.exifAt < 0) {
            h.exifAt = pos + 8;
            h.exifLength = std::min<qint64>(length, exif::kMaxBlockBytes);
        }
        if (type != "IDAT") h.fixedBytes = add(h.fixedBytes, chunkCost(type, length));
        pos += 12 + length;
    }
    h.damaged = false;
    return h;
}

Header inspectBmp(QIODevice& dev) {
    Header h;
    h.known = true;
    h.damaged = true;
    Blocks in(dev);
    const qint64 size = in.size();
    char b[26];
    if (!in.read(0, b, 26)) return h;
    const qint64 offset = le32(b + 10);
    const quint32 infoSize = le32(b + 14);
    int bits = 0;
    quint32 compression = 0;
    if (infoSize == 12) {
        h.width = le16(b + 18);
        h.height = le16(b + 20);
        bits = int(le16(b + 24));
    } else if (infoSize >= 40 && infoSize <= 124) {
        char c[8];
        if (!in.read(26, c, 8)) return h;
        h.width = qint32(le32(b + 18));
        h.height = qint32(le32(b + 22)); // negative: rows stored top-down
        if (h.height < 0) h.height = -h.height;
        bits = int(le16(c + 2));
        compression = le32(c + 4);
    } else {
        return h;
    }
    if (h.width <= 0 || h.height <= 0) return h;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return h;
    if (offset < 14 + infoSize || offset > size) return h;
    // Uncompressed rows must all be in the file; a header that claims more is damaged.
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (uncompressed) {
        const qint64 stride = mul((h.width * bits + 31) / 32, 4);
        if (mul(stride, h.height) > size - offset) return h;
    }
    h.fileBytesPerPixel = std::max(1, bits / 8);
    if (bits <= 8) {
        h.nativeBytesPerPixel = 1;
        h.convertBytesPerPixel = 4;
    }
    h.damaged = false;
    return h;
}

quint32 le24(const char* p) {
    return (quint32(quint8(p[2])) << 16) | le16(p);
}

// RIFF chunks: the picture's size from its first image chunk (or the extended header), and the EXIF chunk.
// Qt's reader holds the whole file while it decodes.
Header inspectWebp(QIODevice& dev) {
    Header h;
    h.known = true;
    h.damaged = true;
    Blocks in(dev);
    const qint64 size = in.size();
    char b[30];
    if (!in.read(0, b, 12) || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WEBP", 4) != 0) return h;
    const qint64 end = std::min<qint64>(size, qint64(le32(b + 4)) + 8);
    bool haveSize = false;
    qint64 pos = 12;
    // Frames of an animation follow one another; the EXIF chunk, which comes after them, is not looked for
    // beyond this many.
    constexpr int kMaxChunks = 1024;
    for (int n = 0; n < kMaxChunks && pos + 8 <= end; ++n) {
        if (!in.read(pos, b, 8)) break;
        const QByteArray type(b, 4);
        const qint64 length = le32(b + 4);
        const qint64 payload = pos + 8;
        if (!haveSize && type == "VP8X" && length >= 10 && in.read(payload, b, 10)) {
            h.width = qint64(le24(b + 4)) + 1;
            h.height = qint64(le24(b + 7)) + 1;
            if (b[0] & 0x02) h.fixedBytes = add(h.fixedBytes, mul(mul(h.width, h.height), 4)); // the canvas
            haveSize = true;
        } else if (!haveSize && type == "VP8 " && length >= 10 && in.read(payload, b, 10)) {
            if (quint8(b[3]) != 0x9d || quint8(b[4]) != 0x01 || quint8(b[5]) != 0x2a) return h;
            h.width = le16(b + 6) & 0x3fff;
            h.height = le16(b + 8) & 0x3fff;
            haveSize = true;
        } else if (!haveSize && type == "VP8L" && length >= 5 && in.read(payload, b, 5)) {
            if (quint8(b[0]) != 0x2f) return h;
            const quint32 bits = le32(b + 1);
            h.width = qint64(bits & 0x3fff) + 1;
            h.height = qint64((bits >> 14) & 0x3fff) + 1;
            haveSize = true;
        } else if (type == "EXIF" && h.exifAt < 0) {
            h.exifAt = payload;
            h.exifLength = std::min<qint64>(std::min(length, end - payload), exif::kMaxBlockBytes);
        }
        pos = payload + length + (length & 1);
    }
    if (!haveSize || h.width <= 0 || h.height <= 0) return h;
    h.fixedBytes = add(h.fixedBytes, size);
    h.nativeBytesPerPixel = 4;
    h.convertBytesPerPixel = 4;
    h.fileBytesPerPixel = 4;
    h.damaged = false;
    return h;
}

} // namespace

Header inspect(QIODevice& dev, const QByteArray& format) {
    const qint64 was = dev.pos();
    Header h;
    if (format == "jpeg")
        h = inspectJpeg(dev);
    else if (format == "png")
        h = inspectPng(dev);
    else if (format == "bmp")
        h = inspectBmp(dev);
    else if (format == "webp")
        h = inspectWebp(dev);
    else if (format == "tiff") {
        h.exifAt = 0;
        h.exifLength = std::min<qint64>(dev.size(), exif::kMaxBlockBytes);
    }
    dev.seek(was);
    return h;
}

int jpegScaleDenominator(qint64 w, qint64 h, QSize scaled) {
    if (!scaled.isValid() || scaled.isEmpty()) return 1;
    const qint64 ratio = std::min(w / scaled.width(), h / scaled.height());
    return ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
}

qint64 cost(const Header& h, const QByteArray& format, QSize scaled) {
    if (h.width <= 0 || h.height <= 0) return 0;
    qint64 outW = h.width, outH = h.height;
    qint64 extra = 0;
    if (format == "jpeg" && scaled.isValid() && !scaled.isEmpty()) {
        const int d = jpegScaleDenominator(h.width, h.height, scaled);
        outW = (h.width + d - 1) / d;
        outH = (h.height + d - 1) / d;
        extra = mul(mul(scaled.width(), scaled.height()), 4); // the smoothly scaled copy
    }
    const qint64 pixels = mul(outW, outH);
    const qint64 perPixel = h.nativeBytesPerPixel + h.convertBytesPerPixel;
    return add(add(h.fixedBytes, mul(pixels, perPixel)), extra);
}

qint64 fullDecodeWork(const Header& h) {
    return mul(mul(h.width, h.height), h.fileBytesPerPixel);
}

} // namespace decodebudget
