#pragma once

#include <QIcon>
#include <QString>
#include <QtGlobal>

// The four selectable skins. Each is a Qt style sheet from the resources plus a small colour table; the
// program reads two entries of it: `cbtnshadow` (tile and viewer background) and `cbtntext` (caption text on
// it). Colours are 0x00BBGGRR, red in the low byte, as the configuration file stores them.
struct SkinInfo {
    QString name;
    QString styleSheet;
    qint32 cbtnshadow;
    qint32 cbtntext;
};

int skinCount();

// Index outside 0 .. skinCount() - 1 gives skin 0.
const SkinInfo& skinAt(int index);

// Puts the skin's style sheet and a matching palette on the running QApplication (Fusion underneath).
// Indices outside 0 .. skinCount() - 1 apply skin 0. The thumbnail grid is found by its object name
// "scbMain", a frame that draws the sheet's border around the tiles.
void applySkin(int index);

// Tool bar image 0 .. 12 (32 x 32); an empty icon for any other number.
QIcon toolIcon(int index);

// The program icon in 16, 32 and 64 pixels.
QIcon appIcon();

// 16 x 16 viewer menu images by name: fit, fitwidth, fitheight, actual, rotleft, rotright, copy, wallpaper,
// fullscreen, exit, prev, next, slideshow, save, flipx, flipy, autolevel, desaturate, negative, softlight,
// frame. An unknown name gives an empty icon.
QIcon menuIcon(const QString& name);
