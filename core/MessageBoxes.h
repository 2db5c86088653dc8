#pragma once

#include <QMessageBox>
#include <QString>

class QFont;
class QWidget;

namespace msgbox {

// The width a window needs for the window manager to show `title` whole in its title bar: the text in the
// title font, plus the window menu icon and the three title buttons of the usual window managers.
int widthForTitle(const QString& title, const QFont& font);

// Widens a short message box so that its title is not cut ("VE… 息"); a wider box is left as it is.
void keepTitleWhole(QMessageBox& box);

// Shows a modal message box with its title whole and returns the button chosen; with No among the buttons,
// Esc answers No. Every message of the program goes through here.
QMessageBox::StandardButton show(QMessageBox::Icon icon, const QString& title, const QString& text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                 QWidget* parent = nullptr);

// The program's information box and yes-or-no question ("VELDRIN 信息"), over `parent`.
void inform(const QString& text, QWidget* parent = nullptr);
bool confirm(const QString& text, QWidget* parent = nullptr);

} // namespace msgbox
