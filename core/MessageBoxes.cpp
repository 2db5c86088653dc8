#include "core/MessageBoxes.h"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace msgbox {

namespace {
// Icon, three buttons and the paddings beside the title, as openbox, xfwm and kwin draw them at 1:1.
constexpr int kTitleBarChrome = 140;
} // namespace

int widthForTitle(const QString& title, const QFont& font) {
    QFont bold = font; // most window managers draw the active title in bold
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title) + kTitleBarChrome;
}

void keepTitleWhole(QMessageBox& box) {
    // QMessageBox sizes itself from its text and buttons; a spacer across its grid is the one width it takes.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    grid->addItem(new QSpacerItem(widthForTitle(box.windowTitle(), box.font()), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

QMessageBox::StandardButton show(QMessageBox::Icon icon, const QString& title, const QString& text,
                                 QMessageBox::StandardButtons buttons, QWidget* parent) {
    QMessageBox box(icon, title, text, buttons, parent);
    keepTitleWhole(box);
    if (buttons & QMessageBox::No) box.setEscapeButton(QMessageBox::No);
    return QMessageBox::StandardButton(box.exec());
}

void inform(const QString& text, QWidget* parent) {
    show(QMessageBox::Information, QStringLiteral("VELDRIN 信息"), text, QMessageBox::Ok, parent);
}

bool confirm(const QString& text, QWidget* parent) {
    return show(QMessageBox::Question, QStringLiteral("VELDRIN 信息"), text,
                QMessageBox::Yes | QMessageBox::No, parent) == QMessageBox::Yes;
}

} // namespace msgbox
