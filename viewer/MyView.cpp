#include "MyView.h"

#include "app/Config.h"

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

void TMyView::Paint(QPainter& p) const {
    const QImage& shown = canvas_ ? *canvas_ : bitmap_;
    const QPoint from = canvas_ ? QPoint(0, 0) : QPoint(x0, y0);
    const QRect want(from, QSize(width_, height_));
    const QRect have = want.intersected(shown.rect());
    // Whatever the bitmap does not cover (only while a render is pending) shows the background.
    if (have != want) p.fillRect(QRect(0, 0, width_, height_), configColor(Config ? Config->TI_BC : 0));
    if (!have.isEmpty()) p.drawImage(have.topLeft() - from, shown, have);
}

void TMyView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    Paint(p);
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
    const QPoint pos = e->position().toPoint();
    if (drag_.press(e->button(), pos, bitmap_.size(), size())) setCursor(Qt::ClosedHandCursor);
    e->accept();
}

void TMyView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const auto next = drag_.move(pos, e->buttons(), offset(), bitmap_.size(), size());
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
