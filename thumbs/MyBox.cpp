#include "MyBox.h"

#include "TextFit.h"
#include "ThumbGeometry.h"
#include "ThumbPrefetch.h"
#include "ThumbnailDecoder.h"
#include "TileCache.h"
#include "TileMemory.h"
#include "catalog/CatalogSql.h"
#include "catalog/SqliteDb.h"
#include "core/Config.h"
#include "core/GridSettings.h"
#include "imaging/ImageServices.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <atomic>

#include <algorithm>

TileEnvironment* TileEnv = nullptr;
TMyList* MyList = nullptr;
TMyList* AllList = nullptr;

namespace {

qreal screenRatio_ = 1;

constexpr qint64 kCachedFileMinSize = 20480;
const QRgb kFrameColour = qRgb(255, 0, 0);
// How long one fill step may keep the window from answering.
constexpr qint64 kFillBatchMs = 6;
// A few ready tiles are shown in any case: drawing one costs some tens of microseconds, and a step slowed by
// something else (a busy core, a repaint) should not leave the ones behind it waiting.
constexpr int kFillBatchMinTiles = 4;

QColor background() {
    return configColor(Config->TI_BC);
}
QColor textColour() {
    return configColor(Config->TI_DC);
}
bool captionsOn() {
    return Config->TI_NAME > 0;
}

void pump() {
    if (TileEnv) TileEnv->processMessages();
}

} // namespace

QString asciiUpper(QString s) {
    for (QChar& c : s)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return s;
}

QFont tileFont() {
    QFont font = textfit::withChinese(QGuiApplication::font());
    font.setPixelSize(12);
    return font;
}

void setTileScreenRatio(qreal ratio) {
    screenRatio_ = ratio > 0 ? ratio : 1;
}

qreal tileScreenRatio() {
    return screenRatio_;
}

TMyBox::TMyBox(int width, int height) : width_(width), height_(height) {}

void TMyBox::Paint(QPainter& canvas) const {
    if (!Bmp) return;
    const qreal r = Bmp->devicePixelRatio();
    if (r == 1) {
        canvas.drawImage(QPoint(0, 0), *Bmp, QRect(x0, y0, width_, height_));
        return;
    }
    // The box's logical area from the bitmap's device pixels: one to one on a screen of the same ratio.
    canvas.drawImage(QRectF(0, 0, width_, height_), *Bmp, QRectF(x0 * r, y0 * r, width_ * r, height_ * r));
}

void TMyBox::Repaint() {
    if (TileEnv) TileEnv->paintBox(this);
}

namespace {
std::atomic<int> g_liveTiles{0};
// One count for all tiles: a tile made where a deleted one lived never takes over a serial of the old one.
quint64 g_thumbSerial = 0;
} // namespace

int TMyImage::liveCount() {
    return g_liveTiles.load();
}

TMyImage::TMyImage(int width, int height) : TMyBox(width, height) {
    ++g_liveTiles;
    BW = Config->TI_BW;
    SelectColor = Config->TI_SC;
    UnSelectColor = Config->TI_UC;
    // No bitmap until there is something to draw on it: until then the grid's colour is the tile.
}

qint64 TMyImage::bitmapBytes() const {
    const QSize logical(std::max(width_, 1), std::max(height_, 1));
    const QSize device = gridsettings::deviceSize(logical, gridsettings::tileRatio(logical, screenRatio_));
    // Lines start on 4-byte boundaries.
    return qint64((device.width() * 3 + 3) & ~3) * device.height();
}

bool TMyImage::ensureBitmap() {
    if (Bmp) return true;
    TileCache& cache = TileCache::instance();
    if (!cache.admit(this, bitmapBytes())) return false;
    makeBitmap(screenRatio_);
    if (bitmap_.isNull()) return false;
    bitmap_.fill(background());
    Bmp = &bitmap_;
    cache.held(this, bitmap_.sizeInBytes());
    return true;
}

void TMyImage::dropBitmap() {
    if (!Bmp) return;
    Bmp = nullptr;
    bitmap_ = QImage();
    TileCache::instance().released(this);
}

void TMyImage::setBytes(const QByteArray& bytes) {
    thumbBytes_ = bytes;
    thumbSerial_ = ++g_thumbSerial;
}

void TMyImage::drawAll(const QImage& thumb) {
    Bmp->fill(background());
    if (!error_.isEmpty()) {
        paintError();
    } else {
        if (!thumb.isNull() && !thumbRect_.isEmpty()) copyThumb(thumb);
        if (named_) paintName();
    }
    if (SelectFlag != 0) drawFrame(kFrameColour);
}

void TMyImage::redraw() {
    if (!ensureBitmap()) return;
    drawAll(thumbBytes_.isEmpty() || thumbRect_.isEmpty()
                ? QImage()
                : imgsvc::jpegFromMemory(thumbBytes_, tilememory::kTileFormat));
}

void TMyImage::showRemade(const QImage& thumb) {
    if (!ensureBitmap()) return;
    drawAll(thumb);
    if (Visible() && TileEnv) TileEnv->updateBox(this);
}

void TMyImage::makeBitmap(qreal screenRatio) {
    const QSize logical(std::max(width_, 1), std::max(height_, 1));
    const qreal r = gridsettings::tileRatio(logical, screenRatio);
    const QSize device = gridsettings::deviceSize(logical, r);
    bitmap_ = tilememory::allocate(device.width(), device.height());
    // Drawing then speaks logical pixels; the painter puts them on the device pixels.
    bitmap_.setDevicePixelRatio(r);
}

void TMyImage::followScreen(qreal screenRatio) {
    if (!Bmp) return; // made at the new ratio when it is next drawn
    const QSize logical(std::max(width_, 1), std::max(height_, 1));
    if (gridsettings::tileRatio(logical, screenRatio) == bitmap_.devicePixelRatio()) return;
    const QImage old = bitmap_;
    makeBitmap(screenRatio);
    if (bitmap_.isNull()) {
        bitmap_ = old; // no memory for the new one: the old one still shows the tile
        return;
    }
    {
        // The thumbnail is all the old bitmap holds that cannot be drawn again; it is a configured-size
        // picture scaled either way, so scaling it once more loses little.
        QPainter p(&bitmap_);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, width_, height_), old);
    }
    if (!error_.isEmpty())
        paintError();
    else if (named_)
        paintName();
    if (SelectFlag != 0) drawFrame(kFrameColour);
    TileCache::instance().held(this, bitmap_.sizeInBytes());
}

TMyImage::~TMyImage() {
    --g_liveTiles;
    TileCache::instance().forget(this);
    Bmp = nullptr;
}

void TMyImage::black() {
    if (Bmp) Bmp->fill(background());
    named_ = false;
    error_.clear();
    thumbRect_ = QRect();
    setBytes(QByteArray());
}

QImage TMyImage::storedThumbnail() const {
    if (thumbRect_.isEmpty() || !error_.isEmpty()) return QImage();
    if (!thumbBytes_.isEmpty()) {
        QImage thumb = imgsvc::jpegFromMemory(thumbBytes_, tilememory::kTileFormat);
        if (!thumb.isNull()) return thumb;
    }
    if (!Bmp) return QImage();
    const qreal r = bitmap_.devicePixelRatio();
    const QRect device =
        QRectF(thumbRect_.x() * r, thumbRect_.y() * r, thumbRect_.width() * r, thumbRect_.height() * r)
            .toAlignedRect() &
        bitmap_.rect();
    QImage thumb = bitmap_.copy(device);
    thumb.setDevicePixelRatio(1);
    return thumb;
}

QString TMyImage::CaptionText() const {
    switch (Config->TI_NAME) {
    case 1:
        return asciiUpper(ShortName);
    case 2:
        return FileExt + QStringLiteral("  ") + QString::number(PicWidth) + QStringLiteral(" x ") +
               QString::number(PicHeight);
    case 3:
        return ExifInfo;
    default:
        return QString();
    }
}

QString TMyImage::HintText() const {
    if (!Config->TSYS_EXIF || ExifInfo.isEmpty()) return QString();
    return ShortName + QLatin1Char('\n') + ExifInfo;
}

void TMyImage::DrawName() {
    named_ = !CaptionText().isEmpty();
    if (Bmp || (named_ && ensureBitmap())) paintName();
}

void TMyImage::paintName() {
    const int w = Config->TI_W, h = Config->TI_H, fh = Config->TI_FONTH;
    const QRect strip(BW, BW + h, w, fh);
    QPainter p(Bmp);
    p.fillRect(strip, background());
    const QString text = CaptionText();
    if (text.isEmpty()) return;
    // The font is sized so a name of Chinese and Latin characters fits the strip whole.
    const textfit::Caption caption = textfit::captionFor(fh);
    p.setPen(textColour());
    const int x = (w - QFontMetrics(caption.font).horizontalAdvance(text) + 1) / 2 + BW + 2;
    textfit::drawCaption(p, strip, x, caption, text);
}

void TMyImage::ErrorMsg(const QString& str) {
    named_ = false;
    error_ = str;
    thumbRect_ = QRect();
    setBytes(QByteArray());
    if (!ensureBitmap()) return;
    paintError();
    if (SelectFlag != 0) drawFrame(kFrameColour);
}

void TMyImage::paintError() {
    const QString& str = error_;
    QPainter p(Bmp);
    p.fillRect(QRect(0, 0, width_, height_), background());
    p.setFont(tileFont());
    p.setPen(textColour());
    const QFontMetrics fm(p.font());
    // The Chinese face sets the line's height; the Latin one alone would cut the characters' feet off.
    const int tw = fm.horizontalAdvance(str), th = textfit::mixedLine(p.font()).height();
    const int x = (Config->TI_W - tw + 1) / 2 + BW + 2;
    const int y = (Config->TI_H - th + 1) / 2 + BW + 2;
    p.drawText(QRect(x, y, tw + 4, th), Qt::AlignLeft | Qt::AlignTop, str);
}

void TMyImage::showThumb(const QImage& thumb, const QByteArray& bytes) {
    const QPoint at =
        thumbgeom::placeInTile(QSize(width_, height_), thumb.size(), captionsOn(), Config->TI_FONTH);
    error_.clear();
    thumbRect_ = QRect(at, thumb.size());
    named_ = captionsOn() && !CaptionText().isEmpty();
    setBytes(bytes);
    // Far from the view the bytes are all the tile keeps; its bitmap is made when it comes near.
    if (ensureBitmap()) drawAll(thumb);
}

void TMyImage::copyThumb(const QImage& thumb) {
    const QPoint at = thumbRect_.topLeft();
    // A painter on a tile costs more than the copy itself (each bitmap gets a paint engine of its own).
    if (imgsvc::copyPixels(*Bmp, at, thumb)) return;
    QPainter p(Bmp);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // On a scaled screen the configured-size thumbnail covers more device pixels than it has.
    if (Bmp->devicePixelRatio() != 1) p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(at, thumb);
}

void TMyImage::ShowPrepared(const PreparedThumb& prepared) {
    NewImage = false;
    if (prepared.fromFile) {
        ShowJpg = 1;
        black();
        Rotate = 0;
        pump();
        showDecoded(prepared);
        pump();
    } else {
        ShowJpg = 1;
        if (!prepared.jpeg.isEmpty()) {
            // Made without EXIF and standing as stored: kept, now marked and with what the camera recorded.
            ExifInfo = prepared.decoded.exif;
            storeThumb(prepared.jpeg);
        }
        showThumb(prepared.decoded.thumb, prepared.jpeg.isEmpty() ? JpgMemory : prepared.jpeg);
        JpgMemory = QByteArray(); // the tile's own bytes hold it now
    }
    if (Visible()) Repaint();
}

void TMyImage::ShowFromFile() {
    ShowJpg = 1;
    black();
    Rotate = 0;
    pump();
    ThumbRequest request = requestFor(*this);
    request.stored.clear();
    showDecoded(ThumbPrefetch::instance().prepareHere(request));
    pump();
}

void TMyImage::showDecoded(const PreparedThumb& prepared) {
    const ThumbnailResult& r = prepared.decoded;
    if (!r.ok) {
        ErrorMsg(QStringLiteral("文件损坏!"));
        return;
    }
    IndexBmp = r.thumb;
    ExifInfo = r.exif; // empty unless EXIF is read
    PicWidth = r.fullWidth;
    PicHeight = r.fullHeight;
    storeThumb(prepared.jpeg);
    showThumb(IndexBmp, prepared.jpeg);
    IndexBmp = QImage();
}

void TMyImage::storeThumb(const QByteArray& jpeg) {
    if (FileSize < kCachedFileMinSize || jpeg.isEmpty() || !TileEnv || !TileEnv->catalog()) return;
    // A write-back that fails costs only the cache entry: the tile is still drawn.
    try {
        catalogsql::writeBackThumb(*TileEnv->catalog(), TableName, jpeg, PicWidth, PicHeight, ExifInfo,
                                   TableID, PicIndex);
    } catch (const SqliteError&) {
    }
}

void TMyImage::drawFrame(QRgb colour) {
    QPainter p(Bmp);
    QPen pen{QColor(colour)};
    pen.setWidth(2 * BW);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    const QPoint outline[] = {{0, 0}, {width_, 0}, {width_, height_}, {0, height_}, {0, 0}};
    p.drawPolyline(outline, 5);
}

void TMyImage::Select() {
    if (SelectFlag != 0) return;
    if (TileEnv)
        TileEnv->showSelection(ShortName,
                               QString::number(PicWidth) + QLatin1Char('X') + QString::number(PicHeight),
                               QString::number(FileSize / 1024) + QStringLiteral(" KB"));
    SelectFlag = ++MyList->MaxSelect;
    // Out of sight the frame is drawn when the tile's bitmap is made.
    if (Bmp)
        drawFrame(kFrameColour);
    else if (TileCache::instance().maySee(this))
        redraw();
    Repaint();
    if (TileEnv) TileEnv->focusGrid();
}

void TMyImage::UnSelect() {
    if (SelectFlag == 0) return;
    if (Bmp) drawFrame(background().rgb());
    SelectFlag = 0;
    Repaint();
}

void TMyImage::MouseDown(MouseButton button, bool ctrl, bool doubleClick) {
    if (button == MouseButton::Right) {
        if (TileEnv) TileEnv->unselectAllTiles();
        Select();
    } else if (button == MouseButton::Left && doubleClick) {
        if (TileEnv) TileEnv->openViewer(this);
    } else if (button == MouseButton::Left && !ctrl) {
        if (TileEnv) TileEnv->unselectAllTiles();
        Select();
    } else if (button == MouseButton::Left) {
        if (SelectFlag == 0)
            Select();
        else
            UnSelect();
    }
}

TMyList::TMyList() : ImageList(Capacity, nullptr) {}

void TMyList::setView(int first, int last) {
    viewFirst_ = first;
    viewLast_ = last;
    if (this == MyList) TileCache::instance().follow(*this);
}

std::vector<TMyImage*> TMyList::fillOrder(int n) const {
    std::vector<TMyImage*> order;
    const int from = viewLast_ < viewFirst_ ? 0 : std::clamp(viewFirst_, 0, std::max(Count - 1, 0));
    for (int k = 0; k < Count && int(order.size()) < n; ++k) {
        TMyImage* tile = ImageList[(from + k) % Count];
        if (tile && tile->NewImage) order.push_back(tile);
    }
    return order;
}

bool TMyList::ShowImage(bool mayWait) {
    if (Index >= Count) return false;
    ThumbPrefetch& ahead = ThumbPrefetch::instance();
    ahead.scheduleAhead(fillOrder(ahead.depth()));
    // Tiles whose thumbnails are already made are shown in the same step, a few milliseconds' worth: a warm
    // folder's thumbnails are ready faster than one hand-over per tile could show them.
    QElapsedTimer batch;
    batch.start();
    int shown = 0;
    for (;;) {
        // What was made for a tile that was next before the view moved, then the tile the fill is at.
        TMyImage* tile = nullptr;
        std::optional<PreparedThumb> prepared = ahead.takeReady(&tile);
        if (!prepared) {
            const std::vector<TMyImage*> next = fillOrder(1);
            if (next.empty()) {
                Index = Count; // no tile is left without its thumbnail
                break;
            }
            tile = next.front();
            prepared = ahead.take(tile, mayWait);
            if (!prepared) {
                if (!mayWait) break;
                prepared = ahead.prepareHere(requestFor(*tile));
            }
        }
        tile->ShowPrepared(*prepared);
        ++Index;
        ++shown;
        if (mayWait || Index >= Count || (shown >= kFillBatchMinTiles && batch.elapsed() >= kFillBatchMs))
            break;
        ahead.scheduleAhead(fillOrder(ahead.depth()));
    }
    // The gauge repaints itself at once when its bar grows, so it moves once per step.
    if (shown > 0 && TileEnv) TileEnv->gaugeStep(shown);
    // The fill is over: what its decodes freed would only sit resident until the next folder.
    if (shown > 0 && Index >= Count) tilememory::giveBack();
    // The worker waits for the next tile's thumbnail while the messages run.
    ahead.scheduleAhead(fillOrder(ahead.depth()));
    pump();
    return true;
}

void TMyList::IndexbyName() {
    if (Count < 2) return;
    std::stable_sort(ImageList.begin(), ImageList.begin() + Count, [](const TMyImage* a, const TMyImage* b) {
        return nameLess(a->ShortName, b->ShortName);
    });
}
