#include "ThumbMark.h"

namespace thumbmark {

namespace {

const QByteArray kTag = QByteArrayLiteral("Veldrin EXIF orientation ");

int be16(const QByteArray& b, qsizetype at) {
    return (int(quint8(b[at])) << 8) | quint8(b[at + 1]);
}

// Where the segments before the first that is not APP0 end: a comment goes there, after JFIF's header, which
// is to come first.
qsizetype insertAt(const QByteArray& jpeg) {
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && quint8(jpeg[pos]) == 0xff && quint8(jpeg[pos + 1]) == 0xe0)
        pos += 2 + be16(jpeg, pos + 2);
    return std::min(pos, jpeg.size());
}

} // namespace

QByteArray marked(const QByteArray& jpeg, int orientation) {
    if (!jpeg.startsWith("\xFF\xD8") || orientation < 1 || orientation > 8) return jpeg;
    const QByteArray text = kTag + QByteArray::number(orientation);
    QByteArray segment("\xFF\xFE", 2);
    segment.append(char((text.size() + 2) >> 8)).append(char((text.size() + 2) & 0xff)).append(text);
    QByteArray out = jpeg;
    out.insert(insertAt(jpeg), segment);
    return out;
}

std::optional<int> markOf(const QByteArray& jpeg) {
    if (!jpeg.startsWith("\xFF\xD8")) return std::nullopt;
    qsizetype pos = 2;
    // The mark sits among the first few segments; a thumbnail we wrote has fewer than ten before its scan.
    for (int n = 0; n < 16 && pos + 4 <= jpeg.size() && quint8(jpeg[pos]) == 0xff; ++n) {
        const int marker = quint8(jpeg[pos + 1]);
        if (marker == 0xda || marker == 0xd9) break;
        const int length = be16(jpeg, pos + 2);
        if (length < 2 || pos + 2 + length > jpeg.size()) break;
        if (marker == 0xfe && length - 2 == kTag.size() + 1 &&
            QByteArrayView(jpeg).sliced(pos + 4, kTag.size()) == kTag) {
            const char digit = jpeg[pos + 4 + kTag.size()];
            if (digit >= '1' && digit <= '8') return digit - '0';
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

} // namespace thumbmark
