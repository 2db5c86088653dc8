#include "MyView.h"

#include "core/Config.h"
#include "thumbs/TextFit.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

TMyView::TMyView(QWidget* parent) : QWidget(parent), TMyBox(0, 0) {
    setObjectName(QStringLiteral("Image1"));
    // Every pixel is painted from the bitmap: no erase first, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(false);
    curBak = int(cursor().shape());
    Bmp = &bitmap_;
}

TMyView::~TMyView() {
    Bmp = nullptr;
}

void TMyView::Repaint() {
    repaint();
}

qreal TMyView::pixelRatio() const {
    return devicePixelRatioF();
}

QSize TMyView::deviceSize() const {
    const qreal r = pixelRatio();
    // The widget's size, valid before its first resize event (the first render comes before it is shown).
    return QSize(qRound(width() * r), qRound(height() * r));
}

QRect TMyView::toLogical(const QRect& deviceRect) const {
    const qreal r = pixelRatio();
    return QRectF(deviceRect.x() / r, deviceRect.y() / r, deviceRect.width() / r, deviceRect.height() / r)
        .toAlignedRect();
}

namespace {

QFont noteFont(const QFont& base) {
    QFont f = textfit::withChinese(base);
    f.setPixelSize(15);
    return f;
}

constexpr int kNotePadding = 10;

} // namespace

void TMyView::setNote(const QString& note) {
    if (note == note_) return;
    const QRect old = noteRect();
    note_ = note;
    update(old | noteRect());
}

QRect TMyView::noteRect() const {
    if (note_.isEmpty()) return QRect();
    const QFont f = noteFont(font());
    const QSize text(QFontMetrics(f).horizontalAdvance(note_), textfit::mixedLine(f).height());
    QRect r(QPoint(0, 0), text + QSize(2 * kNotePadding, 2 * kNotePadding));
    r.moveCenter(rect().center());
    return r;
}

void TMyView::setStandIn(const QImage& picture, const QRect& rect) {
    standIn_ = picture;
    standInRect_ = rect;
}

void TMyView::Paint(QPainter& p) const {
    if (!standIn_.isNull() && !canvas_) {
        p.fillRect(QRect(0, 0, width_, height_), configColor(Config ? Config->TI_BC : 0));
        if (standInRect_.isEmpty()) return;
        const qreal r = pixelRatio();
        const QRectF at(standInRect_.x() / r, standInRect_.y() / r, standInRect_.width() / r,
                        standInRect_.height() / r);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Only what falls onto the surface is drawn, however large the rectangle.
        p.drawImage(at, standIn_);
        return;
    }
    const QImage& shown = canvas_ ? *canvas_ : bitmap_;
    const QPoint from = canvas_ ? QPoint(0, 0) : QPoint(x0, y0);
    const QRect want(from, deviceSize());
    const QRect have = want.intersected(QRect(QPoint(0, 0), shown.size()));
    // Whatever the bitmap does not cover (only while a render is pending) shows the background.
    if (have != want) p.fillRect(QRect(0, 0, width_, height_), configColor(Config ? Config->TI_BC : 0));
    if (have.isEmpty()) return;
    const qreal r = pixelRatio();
    if (r == 1) {
        p.drawImage(have.topLeft() - from, shown, have);
        return;
    }
    // Logical target of exactly the device pixels taken: copied one to one onto the screen.
    const QPointF at = QPointF(have.topLeft() - from) / r;
    p.drawImage(QRectF(at, QSizeF(have.size()) / r), shown, QRectF(have));
}

bool TMyView::event(QEvent* e) {
    // On a screen of another ratio the same logical size is another device size: rendered again.
    bool newRatio = e->type() == QEvent::ScreenChangeInternal;
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    newRatio = newRatio || e->type() == QEvent::DevicePixelRatioChange;
#endif
    const bool handled = QWidget::event(e);
    if (newRatio) emit resized();
    return handled;
}

void TMyView::paintEvent(QPaintEvent*) {
    // Before Qt 6.6 a new ratio on the same screen reaches a widget only as a paint at that ratio. The
    // render it asks for runs after this paint, not inside it.
    if (!bitmap_.isNull() && !canvas_ && bitmap_.devicePixelRatio() != pixelRatio() && !ratioFollowQueued_) {
        ratioFollowQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                ratioFollowQueued_ = false;
                emit resized();
            },
            Qt::QueuedConnection);
    }
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    Paint(p);
    if (note_.isEmpty() || canvas_) return;
    const QRect box = noteRect();
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 160));
    p.drawRoundedRect(box, 6, 6);
    p.setFont(noteFont(font()));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, note_);
}

void TMyView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    width_ = width();
    height_ = height();
    emit resized();
}

bool TMyView::EndDrag() {
    if (!drag_.cancel()) return false;
    setCursor(Qt::CursorShape(curBak));
    return true;
}

void TMyView::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = (e->position() * pixelRatio()).toPoint();
    if (drag_.press(e->button(), pos, bitmap_.size(), deviceSize())) setCursor(Qt::ClosedHandCursor);
    e->accept();
}

void TMyView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = (e->position() * pixelRatio()).toPoint();
    const auto next = drag_.move(pos, e->buttons(), offset(), bitmap_.size(), deviceSize());
    if (!next) return;
    setOffset(*next);
    repaint();
}

void TMyView::mouseReleaseEvent(QMouseEvent* e) {
    if (drag_.release(e->button())) setCursor(Qt::CursorShape(curBak));
}

void TMyView::mouseDoubleClickEvent(QMouseEvent* e) {
    EndDrag();
    e->accept();
    emit doubleClicked();
}

void TMyView::contextMenuEvent(QContextMenuEvent* e) {
    e->accept();
    emit contextMenuRequested(e->globalPos());
}

void TMyView::wheelEvent(QWheelEvent* e) {
    e->accept();
    emit wheelTurned(e->angleDelta());
}
