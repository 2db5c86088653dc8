#include "ViewerRender.h"

#include "core/FsName.h"
#include "imaging/ImageServices.h"

#include <QPainter>

#include <sys/stat.h>

namespace viewrender {

zoomgeom::ZoomLayout layoutFor(int tsZoom, QSize picture, QSize visible) {
    zoomgeom::ZoomLayout l = zoomgeom::layoutPicture(tsZoom, picture, visible);
    const bool fits = l.backing.isEmpty() || imgsvc::fitsAllocation(l.backing.width(), l.backing.height());
    if (!fits) l = zoomgeom::layoutPicture(zoomgeom::Fit, picture, visible);
    return l;
}

void renderInto(QImage& backing, const QImage& picture, const RenderKey& key, QSize fullSize) {
    if (fullSize.isEmpty()) fullSize = picture.size();
    const zoomgeom::ZoomLayout l = layoutFor(key.tsZoom, fullSize, key.visible);
    if (l.backing.isEmpty()) {
        backing = QImage();
        return;
    }
    // A bitmap still shared (the previous picture kept for a transition) is left alone, not copied.
    if (backing.size() != l.backing || backing.format() != QImage::Format_RGB32 || !backing.isDetached())
        backing = QImage(l.backing, QImage::Format_RGB32);
    if (backing.isNull()) return; // out of memory: nothing to show rather than a crash
    // Drawn in bitmap pixels; the ratio only tells the screen how to place them.
    backing.setDevicePixelRatio(1);
    backing.fill(QColor::fromRgb(key.background));
    if (!picture.isNull()) {
        QPainter p(&backing);
        imgsvc::drawPicture(p, picture, l.pictureRect(), imgsvc::HighQuality, imgsvc::SourceOver);
    }
    backing.setDevicePixelRatio(key.pixelRatio > 0 ? key.pixelRatio : 1);
}

QImage renderBacking(const QImage& picture, const RenderKey& key, QSize fullSize) {
    QImage backing;
    renderInto(backing, picture, key, fullSize);
    return backing;
}

FileStamp stampOf(const QString& path) {
    FileStamp s;
    s.readAt = QDateTime::currentDateTimeUtc();
    struct stat st;
    if (::stat(fsname::encode(path).constData(), &st) != 0) return s;
    const auto ns = [](const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    s.exists = true;
    s.size = qint64(st.st_size);
    s.modifiedNs = ns(st.st_mtim);
    s.changedNs = ns(st.st_ctim);
    s.modified = QDateTime::fromMSecsSinceEpoch(s.modifiedNs / 1000000, Qt::UTC);
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    return s;
}

bool settled(const FileStamp& stamp) {
    // Written within the time granularity before it was read (or dated in the future): a rewrite since
    // could carry the very same time.
    return stamp.exists && stamp.modified < stamp.readAt.addMSecs(-kTimeGranularityMs);
}

bool unchangedSince(const FileStamp& then, const FileStamp& now) {
    return then.exists && now.exists && then.size == now.size && then.modifiedNs == now.modifiedNs &&
           then.changedNs == now.changedNs && then.device == now.device && then.inode == now.inode;
}

bool sameFile(const FileStamp& then, const FileStamp& now) {
    return settled(then) && unchangedSince(then, now);
}

} // namespace viewrender
