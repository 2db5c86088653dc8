#pragma once

// Pictures with EXIF made by the tests: a TIFF structure of the tags a camera writes, put into a JPEG (APP1),
// a PNG (eXIf) or a WebP (EXIF chunk); and a picture whose corners tell how it was turned.

#include "support/PictureFixtures.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <vector>

namespace exiffix {

struct Fields {
    int orientation = 0; // 0: no tag
    QByteArray make, model, dateTaken;
    quint32 exposure[2] = {0, 0}; // numerator, denominator; 0/0: no tag
    quint32 fNumber[2] = {0, 0};
    int iso = 0;
    quint32 focal[2] = {0, 0};
    bool bigEndian = false;
    bool makeInExifIfd = false; // make and model in the EXIF sub-IFD instead of IFD0, as some phones write
};

namespace detail {

struct Entry {
    quint16 tag, type;
    quint32 count;
    QByteArray value; // in the block's byte order
};

class Order {
public:
    explicit Order(bool big) : big_(big) {}
    QByteArray u16(quint16 v) const {
        QByteArray b(2, 0);
        big_ ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    }
    QByteArray u32(quint32 v) const {
        QByteArray b(4, 0);
        big_ ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    }

private:
    bool big_;
};

// One IFD at `at` with its values that do not fit four bytes placed after it; returns IFD and values.
inline QByteArray ifd(const Order& o, std::vector<Entry> entries, quint32 at) {
    const quint32 size = 2 + quint32(entries.size()) * 12 + 4;
    QByteArray head = o.u16(quint16(entries.size())), data;
    for (const Entry& e : entries) {
        head += o.u16(e.tag) + o.u16(e.type) + o.u32(e.count);
        if (e.value.size() <= 4) {
            head += e.value + QByteArray(4 - e.value.size(), 0);
        } else {
            head += o.u32(at + size + quint32(data.size()));
            data += e.value;
            if (data.size() & 1) data += char(0);
        }
    }
    return head + o.u32(0) + data;
}

} // namespace detail

// The TIFF structure (without "Exif\0\0") of the fields given.
inline QByteArray tiffBlock(const Fields& f) {
    using detail::Entry;
    const detail::Order o(f.bigEndian);
    const auto ascii = [](const QByteArray& s) { return s + '\0'; };
    const auto rational = [&](const quint32 r[2]) { return o.u32(r[0]) + o.u32(r[1]); };
    std::vector<Entry> exifIfd;
    if (f.exposure[1]) exifIfd.push_back({0x829a, 5, 1, rational(f.exposure)});
    if (f.fNumber[1]) exifIfd.push_back({0x829d, 5, 1, rational(f.fNumber)});
    if (f.iso) exifIfd.push_back({0x8827, 3, 1, o.u16(quint16(f.iso))});
    if (!f.dateTaken.isEmpty())
        exifIfd.push_back({0x9003, 2, quint32(f.dateTaken.size() + 1), ascii(f.dateTaken)});
    if (f.focal[1]) exifIfd.push_back({0x920a, 5, 1, rational(f.focal)});

    std::vector<Entry> ifd0;
    std::vector<Entry>& makeIfd = f.makeInExifIfd ? exifIfd : ifd0;
    // Entries in tag order, as the standard asks: make and model come before every EXIF sub-IFD tag.
    if (!f.model.isEmpty())
        makeIfd.insert(makeIfd.begin(), {0x0110, 2, quint32(f.model.size() + 1), ascii(f.model)});
    if (!f.make.isEmpty())
        makeIfd.insert(makeIfd.begin(), {0x010f, 2, quint32(f.make.size() + 1), ascii(f.make)});
    if (f.orientation) ifd0.push_back({0x0112, 3, 1, o.u16(quint16(f.orientation))});
    // The EXIF IFD's place is known once IFD0 is laid out: lay it out with a placeholder first.
    if (!exifIfd.empty()) ifd0.push_back({0x8769, 4, 1, o.u32(0)});
    QByteArray first = detail::ifd(o, ifd0, 8);
    if (!exifIfd.empty()) {
        ifd0.back().value = o.u32(8 + quint32(first.size()));
        first = detail::ifd(o, ifd0, 8);
    }
    QByteArray block = f.bigEndian ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4);
    block += o.u32(8) + first;
    if (!exifIfd.empty()) block += detail::ifd(o, exifIfd, quint32(block.size()));
    return block;
}

// jpeg with an APP1 segment holding "Exif\0\0" and `tiff` right after its SOI.
inline QByteArray jpegWithExif(const QByteArray& jpeg, const QByteArray& tiff) {
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    segment += char((payload.size() + 2) >> 8);
    segment += char((payload.size() + 2) & 0xff);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

// png with an eXIf chunk right after its header chunk.
inline QByteArray pngWithExif(const QByteArray& png, const QByteArray& tiff) {
    QByteArray chunk;
    fixtures::pngChunk(chunk, "eXIf", tiff);
    return png.left(8 + 25) + chunk + png.mid(8 + 25);
}

// A simple (lossy, one VP8 chunk) WebP rewritten as an extended one with an EXIF chunk after the picture.
inline QByteArray webpWithExif(const QByteArray& webp, QSize size, const QByteArray& tiff) {
    QByteArray body("WEBP");
    QByteArray vp8x("VP8X", 4);
    fixtures::putLE32(vp8x, 10);
    vp8x += char(0x08); // EXIF present
    vp8x += QByteArray(3, 0);
    const auto le24 = [](QByteArray& b, quint32 v) {
        b += char(v & 0xff);
        b += char((v >> 8) & 0xff);
        b += char((v >> 16) & 0xff);
    };
    le24(vp8x, quint32(size.width() - 1));
    le24(vp8x, quint32(size.height() - 1));
    body += vp8x + webp.mid(12);
    if (body.size() & 1) body += char(0);
    QByteArray exifChunk("EXIF", 4);
    fixtures::putLE32(exifChunk, quint32(tiff.size()));
    exifChunk += tiff;
    if (tiff.size() & 1) exifChunk += char(0);
    body += exifChunk;
    QByteArray out("RIFF", 4);
    fixtures::putLE32(out, quint32(body.size()));
    return out + body;
}

// w x h, opaque: red at the top-left corner, green at the top-right, blue at the bottom-left, the rest grey.
// Corners are blocks of an eighth of each side, so they survive reduction and JPEG.
inline QImage cornerPicture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    QPainter p(&image);
    const int bw = std::max(1, w / 8), bh = std::max(1, h / 8);
    p.fillRect(0, 0, bw, bh, Qt::red);
    p.fillRect(w - bw, 0, bw, bh, Qt::green);
    p.fillRect(0, h - bh, bw, bh, Qt::blue);
    return image;
}

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

// Which colour of cornerPicture sits in a corner of `image` ('r', 'g', 'b', or '-' for grey or unclear).
inline char colourAt(const QImage& image, Corner c) {
    const int x = c == Corner::TopLeft || c == Corner::BottomLeft ? image.width() / 32
                                                                  : image.width() - 1 - image.width() / 32;
    const int y = c == Corner::TopLeft || c == Corner::TopRight ? image.height() / 32
                                                                : image.height() - 1 - image.height() / 32;
    const QColor v = image.pixelColor(x, y);
    if (v.red() > 180 && v.green() < 90 && v.blue() < 90) return 'r';
    if (v.green() > 180 && v.red() < 90 && v.blue() < 90) return 'g';
    if (v.blue() > 180 && v.red() < 90 && v.green() < 90) return 'b';
    return '-';
}

// The four corners, top-left, top-right, bottom-left, bottom-right, e.g. "rg-b".
inline QByteArray corners(const QImage& image) {
    return QByteArray() + colourAt(image, Corner::TopLeft) + colourAt(image, Corner::TopRight) +
           colourAt(image, Corner::BottomLeft) + colourAt(image, Corner::BottomRight);
}

} // namespace exiffix
