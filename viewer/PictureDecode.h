#pragma once

#include "ViewerRender.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

// Decoding for the viewer. A JPEG larger than what the zoom mode shows is decoded with libjpeg's DCT scaling
// to the smallest size that still covers the displayed picture: several times faster than a full decode,
// and the screen cannot tell. Other formats, and modes that show every pixel, get the full picture.
namespace viewdecode {

struct Decoded {
    QImage image;   // the decode; null when the file cannot be decoded
    QSize fullSize; // the picture's real size (what the zoom geometry works with); empty when unknown
    int status = 1; // imgsvc::Status: Ok with an image, else why there is none
    QString exif;   // what the camera recorded, when EXIF is read (see imgsvc::exifSummary)
    bool reduced() const { return !image.isNull() && image.size() != fullSize; }
};

// Set from another thread, it ends a decode at its next read of the file (status Aborted): nobody waits for
// the picture any more, and a large one would hold its thread and memory for seconds.
using StopFlag = std::atomic_bool;

// The size libjpeg gives for a `full` picture scaled by eighths/8, rounded up as it rounds.
QSize scaledBy(QSize full, int eighths);

// The size to decode a `full` picture at so that it still covers `need` on both axes: the smallest M/8
// scale (M = 1 … 8) that does; `full` itself when nothing smaller covers `need` or `need` is empty.
QSize decodeSizeFor(QSize full, QSize need);

// Decodes `path` for a display that needs `need` pixels of the picture (the displayed size); an empty
// `need` asks for the full picture.
Decoded decode(const QString& path, QSize need = {}, const StopFlag* stop = nullptr);

// What a render with `key` takes of a `full` picture. The one place that decides the decode size for a zoom
// mode: the display and the read-ahead both ask it.
struct Plan {
    QSize displayed; // the picture's size on screen (device pixels): what a decode must cover
    QSize decoded;   // the size to decode at (full when no smaller JPEG scale covers `displayed`)
    QSize backing;   // the bitmap the render draws into
};
Plan planFor(QSize full, const viewrender::RenderKey& key);

// Decodes `path` for a render with `key`: enough pixels for what its zoom mode displays.
Decoded decodeFor(const QString& path, const viewrender::RenderKey& key, const StopFlag* stop = nullptr);

// Why the viewer shows no picture, in a few words for the user: "文件已损坏", "图片太大" ...
QString reasonFor(int status);

} // namespace viewdecode
