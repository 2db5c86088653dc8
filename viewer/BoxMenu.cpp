#include "BoxMenu.h"

TBoxMenu::TBoxMenu(const frames::BoxEntry& e, QObject* parent)
    : QAction(parent), BoxName(e.BoxName), x0(e.x0), y0(e.y0), x1(e.x1), y1(e.y1), PngFile1(e.PngFile1) {
    // An '&' in a name is text, not an access key.
    setText(QString(BoxName).replace(u'&', QLatin1String("&&")));
}
