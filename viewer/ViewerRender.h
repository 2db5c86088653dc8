#pragma once

#include "ZoomGeometry.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

// Rendering of the viewer's backing bitmap: the picture scaled for the zoom mode and centred on the
// background. Plain functions, usable on any thread, so a picture can be made ready ahead of time.
namespace viewrender {

// The layout to render: the zoom mode's, or fit when the mode's backing bitmap would be too large to
// hold (fit width of a hair-thin strip, actual size of a giant), so the picture is still shown.
zoomgeom::ZoomLayout layoutFor(int tsZoom, QSize picture, QSize visible);

// What a render depends on besides the picture itself.
struct RenderKey {
    int tsZoom = 0;
    QSize
        visible; // in device pixels: on a scaled screen one picture pixel is one screen pixel at actual size
    QRgb background = 0;
    qreal pixelRatio = 1; // device pixels per logical pixel of the surface, given to the bitmap
    bool operator==(const RenderKey&) const = default;
};

// The backing bitmap (RGB32) for a picture in a visible area: filled with the background, the picture drawn
// with high-quality scaling into the layout's rectangle over it, so transparent parts show the background.
// `fullSize` is the picture's real size, which places it; `picture` may be a reduced decode of it (never
// smaller than what is drawn). An empty `fullSize` means the picture's own size. Null when the area is
// empty. A null picture gives the background alone.
QImage renderBacking(const QImage& picture, const RenderKey& key, QSize fullSize = {});

// Renders into an existing bitmap, reusing its memory when the size already matches.
void renderInto(QImage& backing, const QImage& picture, const RenderKey& key, QSize fullSize = {});

// Identifies the state of a file on disk, so that a picture decoded earlier is used only while the file
// has not changed since. Times to the nanosecond and the file's identity: a picture replaced by another of
// the same size (renamed over it, or rewritten in place) is told apart even within the same second.
struct FileStamp {
    bool exists = false;
    qint64 size = -1;
    QDateTime modified; // for settled(): coarse file systems round it
    qint64 modifiedNs = 0;
    qint64 changedNs = 0; // status change: also moves when a rewrite keeps the modification time
    quint64 device = 0;
    quint64 inode = 0;
    QDateTime readAt; // when the stamp was taken
    bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const QString& path);

// File systems keep times as coarse as 2 s (FAT, many network mounts): a file written shortly before it was
// read can be rewritten with the same size and the same times. A picture read then cannot be told from a
// newer one, so it is not reused.
inline constexpr qint64 kTimeGranularityMs = 3000;

// Whether a picture read when the file was as `stamp` describes can ever be told from a later rewrite.
bool settled(const FileStamp& stamp);

// Whether the file still looks as `then` described it (it may still have been rewritten within the time
// granularity: see settled).
bool unchangedSince(const FileStamp& then, const FileStamp& now);

// Whether a picture decoded when the file was as `then` describes may stand for the file as it is `now`.
bool sameFile(const FileStamp& then, const FileStamp& now);

} // namespace viewrender
