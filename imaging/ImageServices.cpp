#include "ImageServices.h"

#include "DecodeBudget.h"
#include "Exif.h"
#include "GifEncoder.h"
#include "HeifDecode.h"
#include "JpegDecode.h"
#include "JpegEighth.h"
#include "JpegEncode.h"
#include "PngDecode.h"
#include "PngPasses.h"
#include "core/FsName.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(decodebudget::Header)

namespace imgsvc {

namespace {

// Enough for a 250-megapixel ARGB picture; a header claiming more is taken as damaged or hostile.
constexpr int kAllocationLimitMB = 1024;

const char* const kStatusNames[] = {"Ok",
                                    "GenericError",
                                    "InvalidParameter",
                                    "OutOfMemory",
                                    "ObjectBusy",
                                    "InsufficientBuffer",
                                    "NotImplemented",
                                    "Win32Error",
                                    "WrongState",
                                    "Aborted",
                                    "FileNotFound",
                                    "ValueOverflow",
                                    "AccessDenied",
                                    "UnknownImageFormat",
                                    "FontFamilyNotFound",
                                    "FontStyleNotFound",
                                    "NotTrueTypeFont",
                                    "UnsupportedGdiplusVersion",
                                    "GdiplusNotInitialized",
                                    "PropertyNotFound",
                                    "PropertyNotSupported"};

int statusOfReader(const QImageReader& reader) {
    switch (reader.error()) {
    case QImageReader::FileNotFoundError:
        return FileNotFound;
    case QImageReader::DeviceError:
        return Win32Error;
    case QImageReader::UnsupportedFormatError:
        return UnknownImageFormat;
    default:
        return GenericError;
    }
}

// 32-bit pixels everywhere downstream: opaque pictures as RGB32, others premultiplied for fast drawing (or
// straight, when asked).
QImage normalised(QImage image, bool straight = false) {
    image.setColorSpace(QColorSpace()); // no colour management: the pixels stay as stored
    const QImage::Format target = !image.hasAlphaChannel() ? QImage::Format_RGB32
                                  : straight               ? QImage::Format_ARGB32
                                                           : QImage::Format_ARGB32_Premultiplied;
    if (image.format() != target) image.convertTo(target);
    return image;
}

constexpr const char* kHeaderProperty = "veldrin.header";
constexpr const char* kOrientationProperty = "veldrin.orientation";
constexpr const char* kExifProperty = "veldrin.exif";

std::atomic<bool> g_orient{false};
std::atomic<bool> g_moreFormats{false};

// HEVC takes far longer a pixel than inflating a PNG's bytes (see kMaxFullDecodeBytes): some 60 ns a pixel
// here for a phone's photograph, counted as that many bytes of PNG data.
constexpr int kHeifWorkPerPixel = 4;

// Decode memory handed out to the decodes running now, in bytes. A decode waits until its share fits, so
// two threads decoding large pictures together cannot exceed what one alone may take.
class DecodeMemory {
public:
    void acquire(qint64 bytes, qint64 limit) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.wait(lock, [&] { return inUse_ == 0 || limit <= 0 || inUse_ + bytes <= limit; });
        --waiting_;
        inUse_ += bytes;
    }
    void release(qint64 bytes) {
        {
            std::lock_guard lock(mutex_);
            inUse_ -= bytes;
        }
        changed_.notify_all();
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    qint64 inUse_ = 0;
    int waiting_ = 0; // decodes inside acquire, held back or about to go on
};

DecodeMemory& decodeMemory() {
    static DecodeMemory memory;
    return memory;
}

bool headerOf(const QImageReader& reader, decodebudget::Header* h, QByteArray* format) {
    const QIODevice* dev = reader.device();
    if (!dev) return false;
    const QVariant v = dev->property(kHeaderProperty);
    if (!v.isValid()) return false;
    *h = v.value<decodebudget::Header>();
    *format = reader.format();
    return true;
}

bool withinLimit(qint64 bytes) {
    const qint64 limit = allocationLimitBytes();
    return limit <= 0 || bytes <= limit;
}

int statusOfWriteFailure(const QString& path) {
    const QFileInfo info(path);
    const QFileInfo dir(info.absolutePath());
    if (!dir.exists() || !dir.isDir()) return Win32Error;
    if (!dir.isWritable() || (info.exists() && !info.isWritable())) return AccessDenied;
    return Win32Error;
}

// What a direct decode (libjpeg, the block means or libpng) came to; NotImplemented when another decoder must
// do it.
int statusOf(jpegdecode::Outcome outcome) {
    switch (outcome) {
    case jpegdecode::Outcome::Ok:
        return Ok;
    case jpegdecode::Outcome::TooLarge:
        return OutOfMemory;
    case jpegdecode::Outcome::Unsupported:
        return NotImplemented;
    case jpegdecode::Outcome::Damaged:
        break;
    }
    return GenericError;
}

// A thumbnail reduced by 8 from the DC coefficients alone, when the file is one that path takes; the
// outcome is Unsupported otherwise.
jpegdecode::Decoded eighthFromMeans(QIODevice& device, QSize full, QSize wanted, qint64 limit) {
    jpegdecode::Decoded d;
    d.outcome = jpegdecode::Outcome::Unsupported;
    // Larger files (rare for a picture this path may reduce by 8) are streamed through libjpeg instead of
    // being held whole.
    constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
    const qint64 size = device.size();
    if (jpegdecode::scaleEighths(full, wanted) != 1 || size <= 0 || size > kMaxFileBytes) return d;
    // Below the allocator's mapping threshold (see tilememory::tuneAllocator) the buffer comes from the
    // heap's free memory, already paged in by the previous photograph, and goes back there afterwards: no
    // buffer is kept per thread beyond the fill. Sizes in whole steps of 2 MB let the next photograph's
    // buffer fit where this one was instead of the heap growing around slightly smaller holes.
    constexpr qint64 kStep = 2 * 1024 * 1024;
    QByteArray buffer;
    buffer.reserve((size + jpegeighth::kPadBytes + kStep - 1) / kStep * kStep);
    buffer.resize(size);
    if (device.read(buffer.data(), size) == size) d = jpegeighth::decode(buffer, limit);
    return d;
}

// JPEG files (see JpegDecode, JpegEighth) and PNG files (see PngDecode) are decoded straight into 32-bit
// lines. NotImplemented when the file is not one these take (CMYK, no file behind the reader): Qt's reader
// then decodes it from the start.
int readDirect(QImageReader& reader, qint64 limit, Detail detail, QImage* out) {
    QIODevice* device = reader.device();
    const QByteArray format = reader.format();
    if ((format != "jpeg" && format != "png" && format != "heif") || !device || !device->seek(0))
        return NotImplemented;
    const QSize wanted = reader.scaledSize();
    jpegdecode::Decoded d;
    if (format == "heif") {
        d = heifdecode::decode(*device, limit, detail == Detail::Thumbnail ? wanted : QSize());
        // libheif is the only decoder of these: nothing else is to try.
        if (d.outcome == jpegdecode::Outcome::Unsupported) d.outcome = jpegdecode::Outcome::Damaged;
    } else if (format == "png") {
        d.outcome = jpegdecode::Outcome::Unsupported;
        if (detail == Detail::Thumbnail) d = pngdecode::decodeFirstPasses(*device, limit, wanted);
        if (d.outcome == jpegdecode::Outcome::Unsupported && device->seek(0))
            d = pngdecode::decode(*device, limit, detail == Detail::Thumbnail ? wanted : QSize());
    } else {
        d.outcome = jpegdecode::Outcome::Unsupported;
        decodebudget::Header h;
        QByteArray fmt;
        // In the file's own axes, as `wanted` is here.
        if (detail == Detail::Thumbnail && headerOf(reader, &h, &fmt))
            d = eighthFromMeans(*device, QSize(int(h.width), int(h.height)), wanted, limit);
        if (d.outcome == jpegdecode::Outcome::Unsupported && device->seek(0))
            d = jpegdecode::decode(*device, wanted, limit);
    }
    const int status = statusOf(d.outcome);
    if (status == NotImplemented && !device->seek(0)) return Win32Error;
    if (status != Ok) return status;
    QImage image = normalised(std::move(d.image), detail == Detail::Straight);
    // Callers that ask for a size get exactly that size, smoothed the rest of the way as Qt's reader does.
    if (wanted.isValid() && !wanted.isEmpty() && image.size() != wanted)
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull()) return OutOfMemory;
    *out = std::move(image);
    return Ok;
}

} // namespace

QString statusName(int status) {
    if (status >= 0 && status < int(std::size(kStatusNames)))
        return QString::fromLatin1(kStatusNames[status]);
    return QString::number(status);
}

void startup() {
    QImageReader::setAllocationLimit(kAllocationLimitMB);
}

qint64 allocationLimitBytes() {
    return qint64(QImageReader::allocationLimit()) * 1024 * 1024;
}

bool fitsAllocation(qint64 w, qint64 h, int bytesPerPixel) {
    if (w <= 0 || h <= 0 || bytesPerPixel <= 0) return false;
    // QImage addresses lines and bytes with int.
    if (w > std::numeric_limits<int>::max() / bytesPerPixel || h > std::numeric_limits<int>::max())
        return false;
    const qint64 bytes = w * h * bytesPerPixel;
    if (bytes / h / bytesPerPixel != w) return false;
    const qint64 limit = allocationLimitBytes();
    return limit <= 0 ? bytes <= std::numeric_limits<int>::max() : bytes <= limit;
}

void setReading(Reading r) {
    g_orient.store(r.orient);
    g_moreFormats.store(r.moreFormats);
}

Reading reading() {
    return {g_orient.load(), g_moreFormats.load()};
}

QByteArray sniffFormat(const QByteArray& head, bool moreFormats) {
    if (head.startsWith("\xFF\xD8\xFF")) return "jpeg";
    if (head.startsWith("\x89PNG\r\n\x1A\n")) return "png";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return "gif";
    if (head.startsWith("BM")) return "bmp";
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)) ||
        head.startsWith(QByteArray("II+\0", 4)) || head.startsWith(QByteArray("MM\0+", 4)))
        return "tiff";
    if (!moreFormats) return {};
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return "webp";
    if (heifdecode::isHeif(head)) return "heif";
    return {};
}

QString formatNames(Reading r) {
    QString names = QStringLiteral("JPG、JPEG、GIF、BMP、PNG、TIF");
    if (r.moreFormats) names += QStringLiteral("、HEIC、HEIF、WEBP");
    return names;
}

namespace {

int orientationProperty(const QImageReader& reader) {
    const QIODevice* dev = reader.device();
    const int o = dev ? dev->property(kOrientationProperty).toInt() : 0;
    return o >= 1 && o <= 8 ? o : 1;
}

int orientationOfTransform(QImageIOHandler::Transformations t) {
    switch (int(t)) {
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    default:
        return 1;
    }
}

QByteArray readAt(QIODevice& dev, qint64 at, qint64 length) {
    if (at < 0 || length <= 0 || !dev.seek(at)) return {};
    QByteArray block = dev.read(length);
    dev.seek(0);
    return block;
}

// The budget of a HEIF file, from its boxes: libheif decodes the YCbCr planes, converts them to RGB, and we
// copy that.
decodebudget::Header heifHeader(QFile& file, QByteArray* exifBlock) {
    decodebudget::Header h;
    h.known = true;
    const heifdecode::Inspected in = heifdecode::inspect(file);
    file.seek(0);
    if (!in.ok) {
        h.damaged = true;
        return h;
    }
    h.width = in.size.width();
    h.height = in.size.height();
    h.nativeBytesPerPixel = 4;
    h.convertBytesPerPixel = 4;
    h.fixedBytes = h.width * h.height * 3; // the planes, up to 16 bits a sample
    h.fileBytesPerPixel = kHeifWorkPerPixel;
    *exifBlock = in.exif;
    return h;
}

} // namespace

int prepareReader(QFile& file, QImageReader& reader, QByteArray* format) {
    return prepareReader(file, reader, format, reading());
}

int prepareReader(QFile& file, QImageReader& reader, QByteArray* format, Reading how) {
    // The name's own bytes, also when they are not UTF-8. Non-blocking, so a pipe cannot hold the open;
    // folders, pipes and devices are then refused as no pictures.
    const int fd = fsname::openReadOnly(file.fileName());
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileNotFound : AccessDenied;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return AccessDenied;
    }
    const QByteArray fmt = sniffFormat(file.peek(64), how.moreFormats);
    if (fmt.isEmpty()) return UnknownImageFormat;
    QByteArray heifExif;
    decodebudget::Header header =
        fmt == "heif" ? heifHeader(file, &heifExif) : decodebudget::inspect(file, fmt);
    if (header.damaged) return GenericError;
    // The content decides; a picture named .jpg that is really a PNG still opens.
    reader.setDevice(&file);
    reader.setFormat(fmt);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    if (!header.known) {
        const QSize size = reader.size();
        header.width = size.width();
        header.height = size.height();
        header.nativeBytesPerPixel = 4;
        header.convertBytesPerPixel = 4; // the decoder's frame and our 32-bit copy
        const int bits = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
        header.fileBytesPerPixel = bits > 0 ? std::max(1, bits / 8) : 4;
    }
    if (header.width <= 0 || header.height <= 0) return GenericError;
    if (header.width > decodebudget::kMaxPixels / header.height) return OutOfMemory;
    // The least any decode of this file costs: JPEG reduced by 8 inside libjpeg, the others at full size.
    if (!withinLimit(decodebudget::cost(header, fmt, QSize(1, 1)))) return OutOfMemory;
    // ... and the time: what is decoded at full size must not hold a decode thread for many seconds.
    if (fmt != "jpeg" && decodebudget::fullDecodeWork(header) > decodebudget::kMaxFullDecodeBytes)
        return OutOfMemory;
    // HEIF's own boxes turn its pictures (libheif applies them); the EXIF tag of the others does.
    int orientation = 1;
    QString summary;
    if (how.orient) {
        const QByteArray block = fmt == "heif" ? heifExif : readAt(file, header.exifAt, header.exifLength);
        if (!block.isEmpty()) {
            const exif::Info info = exif::parse(block);
            if (fmt != "heif") orientation = info.orientation;
            summary = info.summary;
        }
        // A TIFF's tags usually follow its pixels, beyond the block read above; libtiff finds them.
        if (fmt == "tiff" && orientation == 1) orientation = orientationOfTransform(reader.transformation());
        if (!file.seek(0)) return Win32Error;
    }
    file.setProperty(kHeaderProperty, QVariant::fromValue(header));
    file.setProperty(kOrientationProperty, orientation);
    file.setProperty(kExifProperty, summary);
    if (format) *format = fmt;
    return Ok;
}

QSize pictureSize(const QImageReader& reader) {
    decodebudget::Header h;
    QByteArray fmt;
    if (!headerOf(reader, &h, &fmt)) return {};
    return exif::upright(QSize(int(h.width), int(h.height)), orientationProperty(reader));
}

int orientationOf(const QImageReader& reader) {
    return orientationProperty(reader);
}

QString exifSummary(const QImageReader& reader) {
    const QIODevice* dev = reader.device();
    return dev ? dev->property(kExifProperty).toString() : QString();
}

qint64 decodeCost(const QImageReader& reader) {
    decodebudget::Header h;
    QByteArray fmt;
    if (!headerOf(reader, &h, &fmt)) return std::numeric_limits<qint64>::max();
    QSize scaled = reader.scaledSize();
    const int o = orientationProperty(reader);
    if (exif::swapsAxes(o) && scaled.isValid()) scaled.transpose();
    qint64 cost = decodebudget::cost(h, fmt, scaled);
    // Turning takes a second copy of the decoded picture.
    if (o != 1) {
        const QSize out = scaled.isValid() && !scaled.isEmpty() ? scaled : QSize(int(h.width), int(h.height));
        cost = std::min<qint64>(cost + qint64(out.width()) * out.height() * 4,
                                std::numeric_limits<qint64>::max() / 4);
    }
    return cost;
}

namespace {

// readPicture with the reader's scaled size in the file's own axes; the result is turned by `orientation`
// while its decode memory is still held.
int readStored(QImageReader& reader, QImage* out, Detail detail, int orientation, qint64 cost) {
    *out = QImage();
    if (!withinLimit(cost)) return OutOfMemory;
    const qint64 limit = allocationLimitBytes();
    decodeMemory().acquire(cost, limit);
    QImage image;
    int status = readDirect(reader, limit, detail, &image);
    // Qt's JPEG reader has no bound on the scans it reads: a file of thousands would hold it for minutes.
    if (status == NotImplemented && reader.format() == "jpeg" &&
        (!reader.device() || !jpegdecode::scansWithinBound(*reader.device(), limit) ||
         !reader.device()->seek(0)))
        status = GenericError;
    if (status == NotImplemented) {
        status = Ok;
        // Qt's PNG reader inflates every text chunk and colour profile whole: it reads the file without them.
        QIODevice* const file = reader.device();
        std::optional<pngdecode::WithoutText> withoutText;
        if (reader.format() == "png" && file) {
            withoutText.emplace(*file);
            withoutText->open(QIODevice::ReadOnly);
            reader.setDevice(&*withoutText);
        }
        if (!reader.read(&image) || image.isNull()) {
            status = statusOfReader(reader);
            if (status == Ok) status = GenericError;
        } else {
            image = normalised(std::move(image), detail == Detail::Straight);
            if (image.isNull()) status = OutOfMemory;
        }
        if (withoutText) reader.setDevice(file);
    }
    if (status == Ok && orientation != 1) {
        image = exif::applied(std::move(image), orientation);
        if (image.isNull()) status = OutOfMemory;
    }
    decodeMemory().release(cost);
    if (status == Ok) *out = std::move(image);
    return status;
}

} // namespace

int readPicture(QImageReader& reader, QImage* out, Detail detail) {
    const int o = orientationProperty(reader);
    const QSize asked = reader.scaledSize();
    const qint64 cost = decodeCost(reader);
    if (exif::swapsAxes(o) && asked.isValid()) reader.setScaledSize(asked.transposed());
    const int status = readStored(reader, out, detail, o, cost);
    reader.setScaledSize(asked);
    return status;
}

int decodesWaitingForMemory() {
    return decodeMemory().waiting();
}

int readJpegScaled(QImageReader& reader, int scaleNum, jpegdecode::Scratch* scratch, QImage* out) {
    *out = QImage();
    decodebudget::Header h;
    QByteArray fmt;
    if (!headerOf(reader, &h, &fmt) || fmt != "jpeg" || scaleNum < 1 || scaleNum > 8) return InvalidParameter;
    const QSize size = jpegdecode::scaledSize(QSize(int(h.width), int(h.height)), scaleNum);
    if (!fitsAllocation(size.width(), size.height())) return OutOfMemory;
    const int o = orientationProperty(reader);
    // Rows arrive as 32-bit pixels: no second copy beside the coefficients a progressive file keeps (but one
    // for a turn).
    const qint64 cost = h.fixedBytes + qint64(size.width()) * size.height() * (o != 1 ? 8 : 4);
    if (!withinLimit(cost)) return OutOfMemory;
    QIODevice* dev = reader.device();
    if (!dev || !dev->seek(0)) return Win32Error;
    const qint64 limit = allocationLimitBytes();
    decodeMemory().acquire(cost, limit);
    jpegdecode::Decoded d = jpegdecode::decodeAt(*dev, scaleNum, limit, scratch);
    int status = statusOf(d.outcome);
    if (status == Ok) {
        *out = exif::applied(std::move(d.image), o);
        if (out->isNull()) status = OutOfMemory;
    }
    decodeMemory().release(cost);
    if (status != NotImplemented) return status;
    if (!dev->seek(0)) return Win32Error;
    const QSize asked = reader.scaledSize();
    const QSize stored = scaleNum != 8 ? size : QSize();
    reader.setScaledSize(stored);
    qint64 fallbackCost = decodebudget::cost(h, fmt, stored);
    if (o != 1) fallbackCost += qint64(size.width()) * size.height() * 4;
    status = readStored(reader, out, Detail::Exact, o, fallbackCost);
    reader.setScaledSize(asked);
    return status;
}

Picture openPicture(const QString& path) {
    Picture pic;
    QFile file(path);
    QImageReader reader;
    pic.status = prepareReader(file, reader);
    if (pic.status != Ok) return pic;
    pic.status = readPicture(reader, &pic.image);
    return pic;
}

QImage newBitmap(int w, int h) {
    if (!fitsAllocation(w, h)) return {};
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::transparent);
    return image;
}

void drawPicture(QPainter& p, const QImage& picture, const QRect& target, int interpolation,
                 int compositing) {
    if (picture.isNull() || target.width() <= 0 || target.height() <= 0) return;
    p.save();
    p.setCompositionMode(compositing == SourceCopy ? QPainter::CompositionMode_Source
                                                   : QPainter::CompositionMode_SourceOver);
    const bool smooth = interpolation == HighQuality || interpolation == HighQualityBicubic;
    const bool reduces = target.width() < picture.width() || target.height() < picture.height();
    if (smooth && reduces) {
        // The painter's bilinear filter skips source pixels when reducing; area averaging does not. Qt's fast
        // averaging scaler takes only RGB32 and premultiplied ARGB32 (and, onto a 16-bit canvas, whose
        // nearly transparent pixels are to keep their colour, premultiplied RGBA64).
        const auto* canvas = dynamic_cast<const QImage*>(p.device());
        const QImage::Format fast = !picture.hasAlphaChannel()        ? QImage::Format_RGB32
                                    : canvas && canvas->depth() == 64 ? QImage::Format_RGBA64_Premultiplied
                                                                      : QImage::Format_ARGB32_Premultiplied;
        const QImage scaled = (picture.format() == fast ? picture : picture.convertToFormat(fast))
                                  .scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(target.topLeft(), scaled);
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        p.drawImage(target, picture);
    }
    p.restore();
}

bool rotateFlip(QImage& image, int code) {
    if (image.isNull()) return false;
    switch (code) {
    case 1:
        image = image.transformed(QTransform().rotate(90));
        return true;
    case 3:
        image = image.transformed(QTransform().rotate(270));
        return true;
    case 4:
        image.mirror(true, false);
        return true;
    case 6:
        image.mirror(false, true);
        return true;
    default:
        return false;
    }
}

bool copyPixels(QImage& target, QPoint at, const QImage& picture) {
    const QImage::Format f = picture.format();
    if (target.isNull() || picture.isNull() || target.format() != f ||
        (target.depth() != 32 && target.depth() != 24) ||
        target.devicePixelRatio() != picture.devicePixelRatio())
        return false;
    const QRect area = QRect(at, picture.size()) & target.rect();
    if (area.isEmpty()) return true;
    const int fromX = area.x() - at.x(), fromY = area.y() - at.y();
    const size_t pixelBytes = size_t(target.depth() / 8);
    const size_t rowBytes = size_t(area.width()) * pixelBytes;
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(target.scanLine(area.y() + y) + size_t(area.x()) * pixelBytes,
                    picture.constScanLine(fromY + y) + size_t(fromX) * pixelBytes, rowBytes);
    return true;
}

QRgb readPixel(const QImage& image, int x, int y) {
    if (!image.valid(x, y)) return 0;
    // QImage::pixel hands premultiplied formats back as stored.
    const QRgb v = image.pixel(x, y);
    return image.pixelFormat().premultiplied() == QPixelFormat::Premultiplied ? qUnpremultiply(v) : v;
}

ColorMatrix identityMatrix() {
    ColorMatrix m{};
    for (int i = 0; i < 5; ++i)
        m[i][i] = 1.0f;
    return m;
}

QImage applyColorMatrix(const QImage& image, const ColorMatrix& m) {
    if (image.isNull()) return {};
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    QImage dst(src.size(), QImage::Format_ARGB32);
    if (src.isNull() || dst.isNull()) return {};
    // Work in 0..255 units: out_j = sum_i c_i * M[i][j] + 255 * M[4][j].
    float offset[4];
    for (int j = 0; j < 4; ++j)
        offset[j] = 255.0f * m[4][j] + 0.5f; // +0.5 rounds on truncation
    const auto clampByte = [](float v) { return v <= 0.0f ? 0 : v >= 255.0f ? 255 : int(v); };
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(dst.scanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            const float c[4] = {float(qRed(in[x])), float(qGreen(in[x])), float(qBlue(in[x])),
                                float(qAlpha(in[x]))};
            int v[4];
            for (int j = 0; j < 4; ++j) {
                v[j] =
                    clampByte(c[0] * m[0][j] + c[1] * m[1][j] + c[2] * m[2][j] + c[3] * m[3][j] + offset[j]);
            }
            out[x] = qRgba(v[0], v[1], v[2], v[3]);
        }
    }
    return dst;
}

void solidFill(QImage& image, QRgb argb, const QRect& rect) {
    if (image.isNull() || rect.isEmpty()) return;
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect, QColor::fromRgba(argb));
}

QString encoderForMime(const QString& mime) {
    const QString m = mime.trimmed().toLower();
    if (m == QLatin1String("image/jpeg")) return QStringLiteral("jpeg");
    if (m == QLatin1String("image/bmp")) return QStringLiteral("bmp");
    if (m == QLatin1String("image/tiff")) return QStringLiteral("tiff");
    if (m == QLatin1String("image/png")) return QStringLiteral("png");
    if (m == QLatin1String("image/gif")) return QStringLiteral("gif");
    return {};
}

namespace {

// Encodes into `out`, an open file; a full disk shows as the file's own error.
int encodeInto(const QImage& image, const QByteArray& enc, int jpegQuality, QFileDevice& out) {
    if (enc == "gif") return encodeGif(image, out);
    QImageWriter writer(&out, enc);
    if (enc == "jpeg" && jpegQuality >= 0) writer.setQuality(std::min(jpegQuality, 100));
    // Qt's JPEG writer takes premultiplied channels as they are, which darkens what is partly transparent.
    const bool unpremultiply = enc == "jpeg" && image.format() == QImage::Format_ARGB32_Premultiplied;
    if (writer.write(unpremultiply ? image.convertToFormat(QImage::Format_ARGB32) : image)) return Ok;
    return writer.error() == QImageWriter::DeviceError || out.error() != QFileDevice::NoError ? Win32Error
                                                                                              : GenericError;
}

// The mode a new file gets from open(2): 0666 less the process's umask, read once.
mode_t newFileMode() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

// Writes a new file beside `path` and renames it over `path`: rename(2) replaces a symbolic link there
// instead of following it, and the new file is made with O_EXCL, so no link planted meanwhile is followed.
// A file replaced keeps its mode and, where we may, its owner; a read-only one is not replaced.
int replaceAt(const QImage& image, const QString& path, const QByteArray& enc, int jpegQuality) {
    const QByteArray native = fsname::encode(path);
    struct stat old;
    const bool replacing = ::lstat(native.constData(), &old) == 0 && S_ISREG(old.st_mode);
    if (replacing && ((old.st_mode & S_IWUSR) == 0 || ::access(native.constData(), W_OK) != 0))
        return AccessDenied;
    // A short name, so that a target of the longest name a folder allows still has a partner beside it.
    QTemporaryFile file(QFileInfo(path).absolutePath() + QStringLiteral("/.vd-XXXXXX"));
    if (!file.open()) return statusOfWriteFailure(path);
    const int status = encodeInto(image, enc, jpegQuality, file);
    if (status != Ok) return status;
    if (!file.flush() || ::fchmod(file.handle(), replacing ? old.st_mode & 07777 : newFileMode()) != 0)
        return statusOfWriteFailure(path);
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Someone else's group (or, for root, someone else's file): kept as far as the system lets us.
        [[maybe_unused]] const bool kept = ::fchown(file.handle(), old.st_uid, old.st_gid) == 0 ||
                                           ::fchown(file.handle(), uid_t(-1), old.st_gid) == 0;
        // chown clears the set-id bits; the mode is put back after it.
        ::fchmod(file.handle(), old.st_mode & 07777);
    }
    if (::rename(fsname::encode(file.fileName()).constData(), native.constData()) != 0)
        return statusOfWriteFailure(path);
    file.setAutoRemove(false);
    return Ok;
}

} // namespace

int saveToFile(const QImage& image, const QString& path, const QString& encoder, int jpegQuality,
               AtLink atLink) {
    if (image.isNull() || path.isEmpty()) return InvalidParameter;
    const QByteArray enc = encoder.toLower().toLatin1();
    if (enc != "jpeg" && enc != "bmp" && enc != "tiff" && enc != "png" && enc != "gif")
        return InvalidParameter;
    if (atLink == AtLink::Replace) return replaceAt(image, path, enc, jpegQuality);

    // The old file stays until the new one is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return statusOfWriteFailure(path);
    const int status = encodeInto(image, enc, jpegQuality, file);
    if (status != Ok) {
        file.cancelWriting();
        return status;
    }
    return file.commit() ? Ok : statusOfWriteFailure(path);
}

QImage jpegFromMemory(const QByteArray& bytes, QImage::Format format) {
    if (!bytes.startsWith("\xFF\xD8\xFF")) return {};
    jpegdecode::Decoded d = jpegdecode::decode(bytes, QSize(), allocationLimitBytes(), format);
    if (d.outcome == jpegdecode::Outcome::Ok) return std::move(d.image);
    if (d.outcome != jpegdecode::Outcome::Unsupported) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly) || !jpegdecode::scansWithinBound(buffer, allocationLimitBytes()) ||
        !buffer.seek(0))
        return {};
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || !fitsAllocation(size.width(), size.height())) return {};
    QImage image;
    if (!reader.read(&image)) return {};
    image.setColorSpace(QColorSpace());
    return image.convertToFormat(format);
}

QByteArray jpegToMemory(const QImage& image) {
    // Full colour resolution: a thumbnail stored in the catalog looks as sharp as the tile first drawn.
    return jpegencode::baseline444(image, 90);
}

} // namespace imgsvc
