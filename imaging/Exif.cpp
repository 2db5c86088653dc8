#include "Exif.h"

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

// Make, model and date are ASCII in the standard; what a hostile or broken file puts there is cut to
// printable characters and a length a status bar can show.
QString asciiText(const ExifEntry* e) {
    if (!e || e->format != EXIF_FORMAT_ASCII || !e->data) return {};
    QString out;
    for (unsigned i = 0; i < e->size && out.size() < 64; ++i) {
        const unsigned char c = e->data[i];
        if (c == 0) break;
        out += c >= 0x20 && c < 0x7f ? QChar(c) : QChar(' ');
    }
    return out.simplified();
}

ExifEntry* entry(ExifData* d, ExifIfd ifd, ExifTag tag) {
    return d->ifd[ifd] ? exif_content_get_entry(d->ifd[ifd], tag) : nullptr;
}

// The first value of a RATIONAL entry; false when there is none or its denominator is 0.
bool rational(ExifData* d, const ExifEntry* e, double* value) {
    if (!e || e->format != EXIF_FORMAT_RATIONAL || e->components < 1 || e->size < 8 || !e->data) return false;
    const ExifRational r = exif_get_rational(e->data, exif_data_get_byte_order(d));
    if (r.denominator == 0) return false;
    *value = double(r.numerator) / double(r.denominator);
    return std::isfinite(*value) && *value > 0;
}

int firstShort(ExifData* d, const ExifEntry* e) {
    if (!e || e->components < 1 || !e->data) return -1;
    const ExifByteOrder order = exif_data_get_byte_order(d);
    if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) return exif_get_short(e->data, order);
    if (e->format == EXIF_FORMAT_LONG && e->size >= 4)
        return int(std::min<ExifLong>(exif_get_long(e->data, order), 1 << 30));
    return -1;
}

// "2023:05:01 12:30:45" -> "2023-05-01 12:30"; anything else as it stands.
QString dateText(QString date) {
    if (date.size() >= 16 && date[4] == ':' && date[7] == ':') {
        date[4] = '-';
        date[7] = '-';
        return date.left(16);
    }
    return date;
}

QString decimal(double v) {
    QString t = QString::number(v, 'f', v < 10 ? 1 : 0);
    if (t.endsWith(QLatin1String(".0"))) t.chop(2);
    return t;
}

QString exposureText(double seconds) {
    if (seconds >= 1) return decimal(seconds) + QLatin1Char('s');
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
    // Read only: nothing is to be added or repaired.
    exif_data_unset_option(d.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(d.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                        unsigned(data.size()));
    ExifData* x = d.get();

    const int o = firstShort(x, entry(x, EXIF_IFD_0, EXIF_TAG_ORIENTATION));
    info.orientation = o >= 1 && o <= 8 ? o : 1;

    QStringList parts;
    QString date = asciiText(entry(x, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL));
    if (date.isEmpty()) date = asciiText(entry(x, EXIF_IFD_0, EXIF_TAG_DATE_TIME));
    // Cameras without a clock write blanks or zeros.
    if (!date.isEmpty() && !date.startsWith(QLatin1String("0000"))) parts << dateText(date);
    const QString make = asciiText(entry(x, EXIF_IFD_0, EXIF_TAG_MAKE));
    const QString model = asciiText(entry(x, EXIF_IFD_0, EXIF_TAG_MODEL));
    // Most makers repeat their name in the model ("Canon" "Canon EOS 5D").
    if (!model.isEmpty() && !make.isEmpty() &&
        !model.startsWith(make.section(QLatin1Char(' '), 0, 0), Qt::CaseInsensitive))
        parts << make + QLatin1Char(' ') + model;
    else if (!model.isEmpty() || !make.isEmpty())
        parts << (model.isEmpty() ? make : model);
    double v = 0;
    if (rational(x, entry(x, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), &v)) parts << exposureText(v);
    if (rational(x, entry(x, EXIF_IFD_EXIF, EXIF_TAG_FNUMBER), &v))
        parts << QStringLiteral("f/") + decimal(v);
    const int iso = firstShort(x, entry(x, EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS));
    if (iso > 0) parts << QStringLiteral("ISO %1").arg(iso);
    if (rational(x, entry(x, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH), &v))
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
