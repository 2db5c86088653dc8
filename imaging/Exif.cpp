#include "Exif.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QTransform>

#include <libexif/exif-data.h>

#include <cmath>
#include <memory>

namespace exif {

namespace {

struct DataDeleter {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

// Make, model and date are ASCII in the standard, but makers of other scripts write UTF-8 there ("华为").
// Valid UTF-8 is kept; anything else is cut to printable ASCII. Control characters become spaces, and the
// length is one a status bar can show.
QString asciiText(const ExifEntry* e) {
    if (!e || e->format != EXIF_FORMAT_ASCII || !e->data) return {};
    QByteArray bytes(reinterpret_cast<const char*>(e->data), qsizetype(e->size));
    if (const qsizetype end = bytes.indexOf('\0'); end >= 0) bytes.truncate(end);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (utf8.hasError()) {
        decoded.clear();
        for (const char c : std::as_const(bytes))
            decoded += c >= 0x20 && c < 0x7f ? QChar(c) : QChar(' ');
    }
    QString out;
    for (const QChar c : std::as_const(decoded)) {
        if (out.size() >= 64) break;
        out += c.isPrint() ? c : QChar(' ');
    }
    // A cut must not leave half a surrogate pair behind.
    if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
    return out.simplified();
}

// The tag where the standard puts it, else where some cameras put it instead (the EXIF sub-IFD).
ExifEntry* entryIn(ExifData* d, ExifTag tag, ExifIfd first, ExifIfd second) {
    ExifEntry* e = d->ifd[first] ? exif_content_get_entry(d->ifd[first], tag) : nullptr;
    if ((!e || !e->size) && d->ifd[second]) e = exif_content_get_entry(d->ifd[second], tag);
    return e;
}

ExifEntry* entry(ExifData* d, ExifIfd ifd, ExifTag tag) {
    return d->ifd[ifd] ? exif_content_get_entry(d->ifd[ifd], tag) : nullptr;
}

// The first value of a RATIONAL entry when it lies in [low, high]; false when there is none, its denominator
// is 0 or the value is no camera's (a broken or hostile file).
bool rational(ExifData* d, const ExifEntry* e, double low, double high, double* value) {
    if (!e || e->format != EXIF_FORMAT_RATIONAL || e->components < 1 || e->size < 8 || !e->data) return false;
    const ExifRational r = exif_get_rational(e->data, exif_data_get_byte_order(d));
    if (r.denominator == 0) return false;
    *value = double(r.numerator) / double(r.denominator);
    return std::isfinite(*value) && *value >= low && *value <= high;
}

// What real cameras record: exposures from 1/100000 s to an hour, f-numbers from 0.5 to 1024 (pinholes),
// focal lengths from 0.1 mm to 10 m, ISO up to ten million.
constexpr double kShortestExposure = 1e-5, kLongestExposure = 3600;
constexpr double kLeastFNumber = 0.5, kMostFNumber = 1024;
constexpr double kShortestFocal = 0.1, kLongestFocal = 10000;
constexpr int kMostIso = 10000000;

int firstShort(ExifData* d, const ExifEntry* e) {
    if (!e || e->components < 1 || !e->data) return -1;
    const ExifByteOrder order = exif_data_get_byte_order(d);
    if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) return exif_get_short(e->data, order);
    if (e->format == EXIF_FORMAT_LONG && e->size >= 4)
        return int(std::min<ExifLong>(exif_get_long(e->data, order), 1 << 30));
    return -1;
}

// "2023:05:01 12:30:45" -> "2023-05-01 12:30" (dashes or slashes between the date's parts too); empty for
// anything that is no date and time (blanks, zeros, text).
QString dateText(const QString& date) {
    static const QRegularExpression kDate(
        QStringLiteral("^(\\d{4})[:/-](\\d{2})[:/-](\\d{2})[ T](\\d{2}):(\\d{2})(:\\d{2})?"));
    const QRegularExpressionMatch m = kDate.match(date);
    if (!m.hasMatch()) return {};
    const int year = m.captured(1).toInt(), month = m.captured(2).toInt(), day = m.captured(3).toInt();
    const int hour = m.captured(4).toInt(), minute = m.captured(5).toInt();
    if (year < 1800 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59) return {};
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5));
}

QString decimal(double v) {
    QString t = QString::number(v, 'f', v < 10 ? 1 : 0);
    if (t.endsWith(QLatin1String(".0"))) t.chop(2);
    return t;
}

QString exposureText(double seconds) {
    if (seconds >= 1) return decimal(seconds) + QLatin1Char('s');
    // Bounded by kShortestExposure, so the reciprocal fits an int.
    return QStringLiteral("1/%1s").arg(qRound(1.0 / seconds));
}

} // namespace

Info parse(const QByteArray& block) {
    Info info;
    static const QByteArray kHeader("Exif\0\0", 6);
    QByteArray data = block.left(kMaxBlockBytes);
    // libexif reads a block that starts with the header, and looks for JPEG markers in anything else.
    if (!data.startsWith(kHeader)) data.prepend(kHeader);
    std::unique_ptr<ExifData, DataDeleter> d(exif_data_new());
    if (!d) return info;
    // Read only: nothing is to be added or repaired, and tags some cameras put in another IFD than the
    // standard's are read where they are.
    exif_data_unset_option(d.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(d.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_load_data(d.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                        unsigned(data.size()));
    ExifData* x = d.get();

    const int o = firstShort(x, entry(x, EXIF_IFD_0, EXIF_TAG_ORIENTATION));
    info.orientation = o >= 1 && o <= 8 ? o : 1;

    QStringList parts;
    // Cameras without a clock write blanks or zeros, which dateText drops.
    QString date = dateText(asciiText(entry(x, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL)));
    if (date.isEmpty()) date = dateText(asciiText(entry(x, EXIF_IFD_0, EXIF_TAG_DATE_TIME)));
    if (!date.isEmpty()) parts << date;
    const QString make = asciiText(entryIn(x, EXIF_TAG_MAKE, EXIF_IFD_0, EXIF_IFD_EXIF));
    const QString model = asciiText(entryIn(x, EXIF_TAG_MODEL, EXIF_IFD_0, EXIF_IFD_EXIF));
    // Most makers repeat their name in the model ("Canon" "Canon EOS 5D").
    if (!model.isEmpty() && !make.isEmpty() &&
        !model.startsWith(make.section(QLatin1Char(' '), 0, 0), Qt::CaseInsensitive))
        parts << make + QLatin1Char(' ') + model;
    else if (!model.isEmpty() || !make.isEmpty())
        parts << (model.isEmpty() ? make : model);
    double v = 0;
    if (rational(x, entry(x, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), kShortestExposure, kLongestExposure, &v))
        parts << exposureText(v);
    if (rational(x, entry(x, EXIF_IFD_EXIF, EXIF_TAG_FNUMBER), kLeastFNumber, kMostFNumber, &v))
        parts << QStringLiteral("f/") + decimal(v);
    const int iso = firstShort(x, entry(x, EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS));
    if (iso > 0 && iso <= kMostIso) parts << QStringLiteral("ISO %1").arg(iso);
    if (rational(x, entry(x, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH), kShortestFocal, kLongestFocal, &v))
        parts << decimal(v) + QStringLiteral("mm");
    info.summary = parts.join(QStringLiteral("  "));
    return info;
}

QImage applied(QImage image, int orientation) {
    switch (orientation) {
    case 2:
        return std::move(image).mirrored(true, false);
    case 3:
        return std::move(image).mirrored(true, true);
    case 4:
        return std::move(image).mirrored(false, true);
    // Quarter turns keep the pixel format; a general transform with a mirror in it would not.
    case 5: // the first row becomes the left column, top to bottom
        return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.transformed(QTransform().rotate(270)).mirrored(true, false);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

} // namespace exif
