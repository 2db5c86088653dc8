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
    QSize visible;
    QRgb background = 0;
    bool operator==(const RenderKey&) const = default;
};

// The backing bitmap (RGB32) for `picture` in a visible area: filled with the background, the picture
// drawn with high-quality scaling into the layout's rectangle, replacing what was there. Null when the
// area is empty. A null picture gives the background alone.
QImage renderBacking(const QImage& picture, const RenderKey& key);

// Renders into an existing bitmap, reusing its memory when the size already matches.
void renderInto(QImage& backing, const QImage& picture, const RenderKey& key);

// Identifies the state of a file on disk, so that a picture decoded earlier is used only while the file
// has not changed since.
struct FileStamp {
    bool exists = false;
    qint64 size = -1;
    QDateTime modified;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const QString& path);

} // namespace viewrender
