#pragma once

#include "core/InputMapping.h"

#include <QFrame>

#include <utility>

class QScrollBar;
class TMyBox;
class TMyImage;
class TMyList;

// The thumbnail grid (scbMain): paints the tiles of a list from their bitmaps at their laid-out places,
// scrolled by an outside vertical scroll bar, and hands mouse presses to the tile under the mouse. Its
// frame comes from the skin's style sheet and is drawn over the tiles' edge, as a scroll box's border is.
class ThumbGrid : public QFrame {
    Q_OBJECT
public:
    ThumbGrid(QScrollBar* bar, QWidget* parent);

    void setList(TMyList* list, const int* poolSize) {
        list_ = list;
        poolSize_ = poolSize;
    }
    void paintBoxNow(const TMyBox* box);
    void updateBox(const TMyBox* box);
    void updateScrollRange();
    int contentHeight() const;
    TMyImage* tileAt(QPoint widgetPos) const;
    // The first and last list position of the tiles the grid shows now (last < first: none).
    std::pair<int, int> tilesInSight() const;
    QPoint toWidget(QPoint content) const;
    // Draws the tiles again when the screen the grid is on has another device-pixel ratio than theirs
    // (the window moved to another screen, the screen's scale changed); tiles made later follow it too.
    void followScreen();

signals:
    void resized();
    void wheelTurned(int delta);
    // PageDown at the end of the grid (+1), PageUp at its start (-1): the next or previous page of the
    // folder.
    void pageRequested(int step);

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void press(QMouseEvent* e, bool doubleClick);
    // Where the box is on the grid, when any of it is shown; empty otherwise.
    QRect shownArea(const TMyBox* box) const;
    QScrollBar* bar_;
    TMyList* list_ = nullptr;
    const int* poolSize_ = nullptr;
    inputmap::WheelNotches wheelNotches_;
};
