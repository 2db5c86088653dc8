#pragma once

#include <QString>

class QFont;
class QMessageBox;

namespace msgbox {

// The width a window needs for the window manager to show `title` whole in its title bar: the text in the
// title font, plus the window menu icon and the three title buttons of the usual window managers.
int widthForTitle(const QString& title, const QFont& font);

// Widens a short message box so that its title is not cut ("VE… 息"); a wider box is left as it is.
void keepTitleWhole(QMessageBox& box);

} // namespace msgbox
