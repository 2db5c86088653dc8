#include "app/AppIdentity.h"

#include "core/Skins.h"

#include <QGuiApplication>
#include <QIcon>

void applyAppIdentity() {
    QGuiApplication::setApplicationName(QStringLiteral("VELDRIN"));
    QGuiApplication::setWindowIcon(appIcon());
}
