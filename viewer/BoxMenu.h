#pragma once

#include "PhotoFrames.h"

#include <QAction>

// One photo frame in the viewer's frame menu; its caption is the frame's name.
class TBoxMenu : public QAction {
    Q_OBJECT
public:
    TBoxMenu(const frames::BoxEntry& e, QObject* parent);

    frames::BoxEntry entry() const { return {BoxName, x0, y0, x1, y1, PngFile1}; }

    QString BoxName;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the picture rectangle, in pixels of the frame image
    QString PngFile1;                   // full path of the frame image
};
