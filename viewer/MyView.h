#pragma once

#include "ViewerNavigation.h"
#include "thumbs/MyBox.h"

#include <QWidget>

// The viewer's picture surface. It shows its backing bitmap (the picture already scaled for display) from
// the pan offset (x0, y0), pixel for pixel and without erasing first, and lets the user drag the picture
// with the left button when the bitmap is larger than the surface. During a slideshow transition it shows
// a canvas of its own size instead, on which the transition is drawn frame by frame.
class TMyView : public QWidget, public TMyBox {
    Q_OBJECT
public:
    explicit TMyView(QWidget* parent = nullptr);
    ~TMyView() override;

    // The backing bitmap itself (Bmp points at it).
    QImage& bitmap() { return bitmap_; }
    QSize bitmapSize() const { return bitmap_.size(); }
    // The bitmap, the pan offset and the transition canvas count device pixels: on a scaled screen one
    // bitmap pixel is one screen pixel. The widget's own geometry stays logical.
    qreal pixelRatio() const;
    QSize deviceSize() const;
    QRect toLogical(const QRect& deviceRect) const; // the widget area covering device pixels
    QPoint offset() const { return QPoint(x0, y0); }
    void setOffset(QPoint o) {
        x0 = o.x();
        y0 = o.y();
    }

    void Repaint() override; // paints at once
    void Paint(QPainter& canvas) const override;

    // While set, the surface shows `canvas` (deviceSize) instead of the bitmap.
    void setCanvas(const QImage* canvas) { canvas_ = canvas; }
    const QImage* canvas() const { return canvas_; }

    // While the picture is decoded: `picture` (its thumbnail, or a coarser decode) scaled into `rect` (device
    // pixels, from the surface's top-left) over the background, drawn straight onto the screen. No bitmap of
    // the surface's size is made for it: the first touch of so much fresh memory alone can take tens of
    // milliseconds. A null picture clears it; the bitmap shows again.
    void setStandIn(const QImage& picture, const QRect& rect);
    bool showsStandIn() const { return !standIn_.isNull(); }

    // A short note over the middle of the picture (a decode still running, why there is no picture); empty
    // for none. It is drawn on the screen only, never into the bitmap.
    void setNote(const QString& note);
    QString note() const { return note_; }
    QRect noteRect() const; // where the note is drawn (logical pixels); empty without one

    // Ends a drag in progress and restores the cursor; true when one was in progress.
    bool EndDrag();
    bool Draw() const { return drag_.active(); }

signals:
    void doubleClicked();                        // any button: the viewer closes
    void contextMenuRequested(QPoint globalPos); // the surface's popup menu
    void resized(); // also when the device-pixel ratio changes: the bitmap's device size follows it
    void wheelTurned(QPoint angleDelta); // the wheel belongs to the window: it steps through the pictures

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    QImage bitmap_;
    const QImage* canvas_ = nullptr;
    viewernav::PanDrag drag_; // the drag state and the pointer's last position (mx0, my0)
    bool ratioFollowQueued_ = false;
    QString note_;
    QImage standIn_;
    QRect standInRect_;
};
