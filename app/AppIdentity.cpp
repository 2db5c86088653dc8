#include "app/AppIdentity.h"

#include "core/Skins.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void applyAppIdentity() {
    QGuiApplication::setApplicationName(QStringLiteral("VELDRIN"));
    QGuiApplication::setWindowIcon(appIcon());
}

bool applyChinese() {
    // Chinese whatever the system's locale: the calendar's month and day names and Qt's own dialogs too.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* qtTexts = new QTranslator(QCoreApplication::instance());
    if (qtTexts->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(qtTexts))
        return true;
    delete qtTexts;
    return false;
}
