#pragma once

// What a camera records beside the pixels (EXIF): how the picture is to be turned to stand upright, and a
// short text of when and how it was taken. Read by libexif from the EXIF block alone, which the header walk
// of the decode budget finds; a block is never more than kMaxBlockBytes, so a hostile one costs no more than
// that many bytes.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace exif {

// An APP1 segment holds at most 65533 bytes; the other containers are held to the same.
constexpr qint64 kMaxBlockBytes = 65536;

struct Info {
    int orientation = 1; // 1..8 as the tag has it; 1 when there is none or it is out of range
    QString summary;     // date taken, make and model, exposure, f-number, ISO, focal length; may be empty
};

// Parses an EXIF block: a TIFF structure, with or without the "Exif\0\0" header before it. Anything past
// kMaxBlockBytes is not looked at.
Info parse(const QByteArray& block);

// Whether the orientation stands the picture on its side (5..8): its width and height swap.
inline bool swapsAxes(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

inline QSize upright(QSize stored, int orientation) {
    return swapsAxes(orientation) ? stored.transposed() : stored;
}

// The picture as it is to be seen: turned and mirrored as the orientation says (1 and unknown values leave
// it).
QImage applied(QImage image, int orientation);

} // namespace exif
