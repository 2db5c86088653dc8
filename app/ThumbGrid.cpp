#include "ThumbGrid.h"

#include "core/Config.h"
#include "thumbs/MyBox.h"
#include "thumbs/TileCache.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

#include <cstdlib>

ThumbGrid::ThumbGrid(QScrollBar* bar, QWidget* parent) : QFrame(parent), bar_(bar) {
    setObjectName(QStringLiteral("scbMain"));
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(bar_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    setTileScreenRatio(devicePixelRatioF());
}

bool ThumbGrid::event(QEvent* e) {
    // Qt 6.4 tells a widget of a new screen only; later versions also of a new ratio on the same screen.
    if (e->type() == QEvent::ScreenChangeInternal) followScreen();
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    if (e->type() == QEvent::DevicePixelRatioChange) followScreen();
#endif
    if (e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        const TMyImage* tile = tileAt(help->pos());
        const QString hint = tile ? tile->HintText() : QString();
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, this,
                               QRect(toWidget(tile->BoundsRect().topLeft()), tile->BoundsRect().size()));
        return true;
    }
    return QFrame::event(e);
}

void ThumbGrid::showEvent(QShowEvent* e) {
    QFrame::showEvent(e);
    // Tiles made before the window was shown were made for the screen guessed then.
    followScreen();
}

void ThumbGrid::followScreen() {
    const qreal ratio = devicePixelRatioF();
    setTileScreenRatio(ratio);
    if (!list_ || !poolSize_) return;
    // Parked tiles beyond the view's count too: they come back with the next folder.
    for (int i = 0; i < *poolSize_; ++i)
        if (TMyImage* tile = list_->ImageList[i]) tile->followScreen(ratio);
    update();
}

void ThumbGrid::keyPressEvent(QKeyEvent* e) {
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QFrame::keyPressEvent(e);
        return;
    }
    switch (e->key()) {
    case Qt::Key_PageDown:
        if (bar_->value() >= bar_->maximum())
            emit pageRequested(1);
        else
            bar_->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_PageUp:
        if (bar_->value() <= bar_->minimum())
            emit pageRequested(-1);
        else
            bar_->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_Home:
        bar_->setValue(bar_->minimum());
        break;
    case Qt::Key_End:
        bar_->setValue(bar_->maximum());
        break;
    default:
        QFrame::keyPressEvent(e);
        return;
    }
    e->accept();
}

QPoint ThumbGrid::toWidget(QPoint content) const {
    return content - QPoint(0, bar_->value());
}

void ThumbGrid::paintEvent(QPaintEvent* e) {
    // Before Qt 6.6 a new ratio on the same screen reaches a widget only as a paint at that ratio.
    if (devicePixelRatioF() != tileScreenRatio()) followScreen();
    QPainter p(this);
    // The frame first, then the tile colour within it; tiles keep their places and are clipped by the
    // frame. A style sheet's border is part of the styled background, which an opaque widget draws itself.
    QStyleOption opt;
    opt.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
    drawFrame(&p);
    const QRect inside = contentsRect() & e->rect();
    p.fillRect(inside, configColor(Config->TI_BC));
    p.setClipRect(inside);
    if (!list_) return;
    std::vector<TMyImage*> lacking;
    for (int i = 0; i < list_->Count; ++i) {
        TMyImage* tile = list_->ImageList[i];
        if (!tile || !tile->Visible()) continue;
        const QRect r(toWidget(tile->BoundsRect().topLeft()), tile->BoundsRect().size());
        if (!r.intersects(e->rect())) continue;
        if (!tile->Bmp) {
            // Shown as the grid's colour until its bitmap has been made again.
            if (tile->wantsBitmap()) lacking.push_back(tile);
            continue;
        }
        p.save();
        p.translate(r.topLeft());
        // Tiles drawn below the screen's ratio (the tile budget) are scaled up smoothly, not by whole pixels.
        if (tile->Bmp && tile->Bmp->devicePixelRatio() != devicePixelRatioF())
            p.setRenderHint(QPainter::SmoothPixmapTransform);
        tile->Paint(p);
        p.restore();
    }
    if (!lacking.empty()) TileCache::instance().remake(lacking);
}

QRect ThumbGrid::shownArea(const TMyBox* box) const {
    if (!isVisible() || !box->Visible()) return QRect();
    const QRect r(toWidget(box->BoundsRect().topLeft()), box->BoundsRect().size());
    return r.intersects(rect()) ? r : QRect();
}

void ThumbGrid::paintBoxNow(const TMyBox* box) {
    if (const QRect r = shownArea(box); !r.isEmpty()) repaint(r);
}

void ThumbGrid::updateBox(const TMyBox* box) {
    if (const QRect r = shownArea(box); !r.isEmpty()) update(r);
}

int ThumbGrid::contentHeight() const {
    int bottom = 0;
    if (list_)
        for (int i = 0; i < list_->Count; ++i)
            if (list_->ImageList[i])
                bottom = std::max(bottom, list_->ImageList[i]->BoundsRect().bottom() + 1);
    return bottom + 2;
}

void ThumbGrid::updateScrollRange() {
    // The steps stay as the window set them (a track click scrolls 256 px); only the range follows.
    bar_->setRange(0, std::max(0, contentHeight() - height()));
    update();
}

TMyImage* ThumbGrid::tileAt(QPoint widgetPos) const {
    if (!list_) return nullptr;
    const QPoint content = widgetPos + QPoint(0, bar_->value());
    for (int i = 0; i < list_->Count; ++i) {
        TMyImage* tile = list_->ImageList[i];
        if (tile && tile->Visible() && tile->BoundsRect().contains(content)) return tile;
    }
    return nullptr;
}

std::pair<int, int> ThumbGrid::tilesInSight() const {
    int first = 0, last = -1;
    if (!list_ || !isVisible()) return {first, last};
    const QRect sight(QPoint(0, bar_->value()), contentsRect().size());
    // Tiles are laid out in list order, row by row: those in sight are one stretch of the list.
    for (int i = 0; i < list_->Count; ++i) {
        const TMyImage* tile = list_->ImageList[i];
        if (!tile || !tile->Visible() || !tile->BoundsRect().intersects(sight)) continue;
        if (last < first) first = i;
        last = i;
    }
    return {first, last};
}

void ThumbGrid::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    emit resized();
}

void ThumbGrid::press(QMouseEvent* e, bool doubleClick) {
    TMyImage* tile = tileAt(e->position().toPoint());
    if (!tile) return;
    const auto button = e->button() == Qt::RightButton  ? TMyImage::MouseButton::Right
                        : e->button() == Qt::LeftButton ? TMyImage::MouseButton::Left
                                                        : TMyImage::MouseButton::Middle;
    tile->MouseDown(button, e->modifiers() & Qt::ControlModifier, doubleClick);
}

void ThumbGrid::mousePressEvent(QMouseEvent* e) {
    press(e, false);
}
void ThumbGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    press(e, e->button() == Qt::LeftButton);
}

void ThumbGrid::wheelEvent(QWheelEvent* e) {
    // A sideways swipe is no turn at all; a touchpad's small deltas step once per whole notch.
    const int notches = wheelNotches_.add(e->angleDelta().y());
    for (int i = 0; i < std::abs(notches); ++i)
        emit wheelTurned(notches < 0 ? -QWheelEvent::DefaultDeltasPerStep
                                     : QWheelEvent::DefaultDeltasPerStep);
    e->accept();
}
