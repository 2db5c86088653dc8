#pragma once

#include <QImage>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <vector>

// Photo frames: a catalogue "Box.INI" beside the program lists PNG frame images with a transparent window
// and the rectangle the picture is stretched into; applying a frame composes a new picture of the frame's
// size.
namespace frames {

// One frame of the catalogue.
struct BoxEntry {
    QString BoxName;  // "Name", the menu caption
    int x0 = 0;       // "Left"
    int y0 = 0;       // "top"
    int x1 = 0;       // "Right"
    int y1 = 0;       // "bottom"
    QString PngFile1; // folder + "box1" + ".PNG"
    bool operator==(const BoxEntry&) const = default;
};

// A catalogue asking for more frames than this is cut short: a menu of a hundred thousand entries is
// of no use and would take long to build.
constexpr int kMaxFrames = 500;
constexpr int kMaxNameLength = 100;

// "Box00" ... "Box09", then "Box10", "Box11", ...
QString sectionName(int i);

// Reads boxPath + "Box.INI" with the configuration's rules (names without regard to case, integers
// decimal or hexadecimal, anything unreadable as its default). Every one of "BoxCount" frames is listed,
// with defaults for missing sections and keys; none without the file or with a count below 1.
std::vector<BoxEntry> readCatalogue(const QString& boxPath);

// The frame image path, found also when its letter case differs from the catalogue's (".png" for ".PNG").
QString resolveImagePath(const QString& path);

// The picture rectangle of an entry, with an inverted one (right left of left) turned the right way.
QRect pictureRect(const BoxEntry& e);

// R := a frame-sized picture filled with background (opaque), the picture stretched into target, the
// frame drawn over it by its own transparency. Null when memory runs out.
QImage compose(const QImage& picture, const QImage& frame, const QRect& target, QRgb background);

struct Framed {
    QImage image;  // null on failure: the caller keeps its picture
    QString error; // for the user, naming the file
};
// Loads the entry's frame image and composes the picture into it.
Framed applyFrame(const QImage& picture, const BoxEntry& e, QRgb background);

} // namespace frames
