#include "ViewerRender.h"

#include "thumbs/ImageServices.h"

#include <QFileInfo>
#include <QPainter>

namespace viewrender {

zoomgeom::ZoomLayout layoutFor(int tsZoom, QSize picture, QSize visible) {
    zoomgeom::ZoomLayout l = zoomgeom::layoutPicture(tsZoom, picture, visible);
    const bool fits = l.backing.isEmpty() || imgsvc::fitsAllocation(l.backing.width(), l.backing.height());
    if (!fits) l = zoomgeom::layoutPicture(zoomgeom::Fit, picture, visible);
    return l;
}

void renderInto(QImage& backing, const QImage& picture, const RenderKey& key) {
    const zoomgeom::ZoomLayout l = layoutFor(key.tsZoom, picture.size(), key.visible);
    if (l.backing.isEmpty()) {
        backing = QImage();
        return;
    }
    // A bitmap still shared (the previous picture kept for a transition) is left alone, not copied.
    if (backing.size() != l.backing || backing.format() != QImage::Format_RGB32 || !backing.isDetached())
        backing = QImage(l.backing, QImage::Format_RGB32);
    if (backing.isNull()) return; // out of memory: nothing to show rather than a crash
    backing.fill(QColor::fromRgb(key.background));
    if (picture.isNull()) return;
    QPainter p(&backing);
    imgsvc::drawPicture(p, picture, l.pictureRect(), imgsvc::HighQuality, imgsvc::SourceCopy);
}

QImage renderBacking(const QImage& picture, const RenderKey& key) {
    QImage backing;
    renderInto(backing, picture, key);
    return backing;
}

FileStamp stampOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return {};
    return FileStamp{true, info.size(), info.lastModified()};
}

} // namespace viewrender
