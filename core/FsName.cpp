/*
 * Converts file names between raw bytes and QString without losing bytes that are not UTF-8.
 * decode steps through the bytes with validSequence and turns each byte it rejects into a lone low
 * surrogate; encode reverses this, and openReadOnly hands the encoded name to the system. The
 * round trip depends on validSequence refusing encoded surrogates.
 */
#include "core/FsName.h"

#include <fcntl.h>

namespace fsname {

namespace {

constexpr char16_t kEscapeBase = 0xDC00; // + byte value (0x80..0xFF)

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0; the code point goes to *cp.
int validSequence(const unsigned char* p, qsizetype n, char32_t* cp) {
    // Needs n of at least 1: this byte is read before the length is checked.
    const unsigned char b = p[0];
    int len;
    char32_t min;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, min = 0x80, *cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, min = 0x800, *cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, min = 0x10000, *cp = b & 0x07;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        *cp = (*cp << 6) | (p[i] & 0x3F);
    }
    // ED B2 80 would give U+DC80, the escape of byte 0x80, so it is refused and its three bytes
    // are escaped one by one. Overlong forms fail on min: E0 80 80 gives 0, below 0x800.
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
    return len;
}

void appendUtf8(QByteArray& out, char32_t cp) {
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

QString decode(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        char32_t cp;
        const int len = validSequence(p + i, n - i, &cp);
        if (len == 0) {
            out.append(QChar(char16_t(kEscapeBase + p[i])));
            // Only one byte is skipped, so a valid sequence right behind it is still found.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(char16_t(0xD800 + ((cp - 0x10000) >> 10))));
            out.append(QChar(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF))));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

QByteArray encode(const QString& name) {
    QByteArray out;
    out.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = name.at(i).unicode();
        // Pairs go before escapes: U+1F480 is D83D DC80, whose second half alone would be taken
        // for byte 0x80.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(u, name.at(i + 1).unicode()));
            ++i;
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            out.append(char(u - kEscapeBase));
        } else if (QChar::isSurrogate(u)) {
            // Neither paired nor an escape, so no original byte exists; this unit does not
            // round-trip.
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

int openReadOnly(const QString& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The caller closes the
    // descriptor.
    return ::open(encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

} // namespace fsname
