#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QRgb>
#include <QString>

#include <array>

class QFile;
class QImageReader;
class QPainter;

namespace jpegdecode {
class Scratch;
}

// Decoding, scaling, rotating, drawing and encoding pictures. Every function is reentrant: the only shared
// state is Qt's reader allocation limit, which startup() sets once.
namespace imgsvc {

// Result codes of the image operations, numbered like the status values the messages name.
enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
    PropertyNotFound = 19,
    PropertyNotSupported = 20
};

// "Ok", "GenericError", ...; a number outside the enumeration gives its decimal text.
QString statusName(int status);

// Raises Qt's decoder allocation limit so that 100-megapixel photographs open, while absurd sizes are still
// refused. Safe to call more than once.
void startup();

// Decoder memory ceiling in bytes as currently configured (0 = unlimited).
qint64 allocationLimitBytes();

// Whether a w x h picture of bytesPerPixel fits under the allocation limit (and QImage's own limits).
bool fitsAllocation(qint64 w, qint64 h, int bytesPerPixel = 4);

// How pictures are read, beyond decoding them. The program sets the default from its settings at start-up
// and when they change; a reader prepared with other options (a thumbnail made for a request) names them.
struct Reading {
    bool orient = false;      // the EXIF orientation is applied and the EXIF summary read
    bool moreFormats = false; // HEIC/HEIF and WebP are pictures too
    bool operator==(const Reading&) const = default;
};
void setReading(Reading reading);
Reading reading();

// The decoder for the first bytes of a picture (at least 64 of them, where the file has that many): "jpeg",
// "png", "gif", "bmp" or "tiff", and with moreFormats "heif" or "webp"; empty otherwise.
QByteArray sniffFormat(const QByteArray& head, bool moreFormats = false);

// The kinds of picture read with these options, as the user knows them: "JPG、JPEG、GIF、BMP、PNG、TIF".
QString formatNames(Reading reading);

// Opens path and points reader at it with the format found in its content (not its name), without
// colour transforms. With reading.orient the picture's EXIF orientation is read: pictureSize gives the
// upright size, scaled sizes are upright ones, and every decode comes out upright (the small result is
// turned, never the full picture decoded for it). Returns Ok, FileNotFound, AccessDenied or
// UnknownImageFormat; GenericError for a header that contradicts itself or the file, OutOfMemory when even
// the smallest decode the header allows would exceed the allocation limit (or kMaxPixels). format receives
// the decoder name when non-null. file must outlive the reader's use. Read the picture with readPicture,
// which holds its memory.
int prepareReader(QFile& file, QImageReader& reader, QByteArray* format = nullptr);
int prepareReader(QFile& file, QImageReader& reader, QByteArray* format, Reading reading);

// The picture's size as its header gives it (a top-down BMP has a positive height here), upright when the
// reader was prepared to orient; invalid when prepareReader did not succeed on this reader.
QSize pictureSize(const QImageReader& reader);

// The orientation the decodes of a prepared reader apply (1: none) and the EXIF summary of the picture;
// both only when prepared with reading.orient.
int orientationOf(const QImageReader& reader);
QString exifSummary(const QImageReader& reader);

// Bytes the reader's decode will take at its scaled size (full size when none is set).
qint64 decodeCost(const QImageReader& reader);

// How close to libjpeg's own output a reduced JPEG must be. A thumbnail may take its colour from the block
// means alone (see JpegEighth), which is about twice as fast where libjpeg would reduce by 8. Straight is
// Exact with partly transparent pixels kept in Format_ARGB32, for an output that drops the alpha channel and
// keeps the colour: eight premultiplied bits leave a nearly transparent pixel almost none.
enum class Detail { Exact, Thumbnail, Straight };

// Decodes from a reader that prepareReader set up, to Format_RGB32 or Format_ARGB32_Premultiplied (see
// Detail) without colour space. Refuses (OutOfMemory) a decode over the allocation limit, and waits while
// other threads' decodes hold the shared decode memory, so concurrent decodes together stay under the limit
// too.
int readPicture(QImageReader& reader, QImage* out, Detail detail = Detail::Exact);
// Decodes waiting for their share of the decode memory now (for tests).
int decodesWaitingForMemory();

// Decodes a JPEG that prepareReader set up at scaleNum/8 of its size inside libjpeg (1..8; 8 is the full
// size), to Format_RGB32, under the same limit and shared decode memory as readPicture. With scratch, *out
// borrows the scratch's memory (valid until the scratch is used again), so a worker converting many pictures
// reuses one buffer. CMYK pictures are left to Qt's reader at that size. Statuses as readPicture.
int readJpegScaled(QImageReader& reader, int scaleNum, jpegdecode::Scratch* scratch, QImage* out);

struct Picture {
    QImage image; // Format_RGB32, or Format_ARGB32_Premultiplied when the picture has transparency
    int status = GenericError;
    int width() const { return image.width(); }
    int height() const { return image.height(); }
};

// Decodes a JPG, GIF (first frame), BMP, PNG or TIF file (and HEIC or WebP where the reading in force takes
// them), upright where it orients. Embedded colour profiles are ignored. Unusable files give a status other
// than Ok and a null image.
Picture openPicture(const QString& path);

// A w x h ARGB picture, fully transparent. Null for non-positive or absurd sizes.
QImage newBitmap(int w, int h);

enum Interpolation { LowQuality = 1, HighQuality = 2, HighQualityBicubic = 7 };
enum Compositing { SourceOver = 0, SourceCopy = 1 };

// Draws the whole picture scaled into target, which may lie partly outside the surface.
// LowQuality: nearest neighbour. HighQuality and HighQualityBicubic: area averaging when reducing,
// bilinear when enlarging (Qt has no bicubic filter; area averaging is the better reducer anyway).
// SourceCopy replaces the target pixels including alpha; SourceOver blends by alpha.
void drawPicture(QPainter& p, const QImage& picture, const QRect& target, int interpolation, int compositing);

// 1 = quarter turn clockwise, 3 = quarter turn anticlockwise, 4 = mirror left-right, 6 = mirror top-bottom.
// False for any other code or a null image (which is then left alone).
bool rotateFlip(QImage& image, int code);

// ARGB, not premultiplied, red in bits 16-23. 0 outside the picture.
QRgb readPixel(const QImage& image, int x, int y);

// M[i][j]: row i, column j; a pixel is the row vector [r g b a 1] scaled to 0..1 and becomes that vector
// times M, each component clamped to 0..1 and rounded to the nearest 8-bit step.
using ColorMatrix = std::array<std::array<float, 5>, 5>;
ColorMatrix identityMatrix();
QImage applyColorMatrix(const QImage& image, const ColorMatrix& m); // Format_ARGB32

// Copies picture's pixels into target at `at` (clipped), as a painter in Source mode would, without setting
// up a painter: for 24- and 32-bit pictures of the same format and pixel ratio. False (nothing done)
// otherwise.
bool copyPixels(QImage& target, QPoint at, const QImage& picture);

// Sets every pixel of rect (clipped to the picture) to argb, alpha included.
void solidFill(QImage& image, QRgb argb, const QRect& rect);

// "image/jpeg", "image/bmp", "image/tiff", "image/png", "image/gif" (any letter case) -> "jpeg", "bmp",
// "tiff", "png", "gif"; empty for any other type.
QString encoderForMime(const QString& mime);

// Writes image with an encoder id from encoderForMime. An existing file is replaced only once the new one is
// complete. jpegQuality 0..100 sets the JPEG quality (larger values count as 100); negative keeps the
// encoder's default. GIF: palette of at most 256 colours made by libimagequant; pixels under half opacity
// become the transparent index. JPEG has no alpha: partly transparent pixels keep their colour (they are
// not darkened by their premultiplied alpha). Returns a Status.
// AtLink::Follow writes through a symbolic link at `path` to its target, as an editor does for a name the
// user picked; AtLink::Replace replaces the link itself and never writes where it points.
enum class AtLink { Follow, Replace };
int saveToFile(const QImage& image, const QString& path, const QString& encoder, int jpegQuality = -1,
               AtLink atLink = AtLink::Follow);

// Full-scale decode of JPEG bytes to Format_RGB32 (or RGB888); null when the bytes are no usable JPEG.
QImage jpegFromMemory(const QByteArray& bytes,
                      QImage::Format format = QImage::Format_RGB32); // RGB32 or RGB888

// Baseline (not progressive) colour JPEG at quality 90 of a 24-bit copy of image, with full colour
// resolution (4:4:4); empty for a null image.
QByteArray jpegToMemory(const QImage& image);

} // namespace imgsvc
