#include "app/AppIdentity.h"
#include "app/DataFolder.h"
#include "app/SignalBridge.h"
#include "app/SingleInstance.h"
#include "core/Skins.h"
#include "app/frmMain.h"
#include "imaging/ImageServices.h"
#include "thumbs/TileMemory.h"
#include "viewer/Form2.h"

#include <QApplication>
#include <QMessageBox>
#include <QRandomGenerator>

#include <cstdlib>
#include <ctime>
#include <memory>

int main(int argc, char** argv) {
    // First of all, so that a SIGTERM during a slow start-up is an orderly close too, not a kill.
    SignalBridge::catchEarly();
    tilememory::tuneAllocator();
    QApplication app(argc, argv);
    SignalBridge signals_;
    TfrmMain* main = nullptr;
    bool terminate = false;
    QObject::connect(&signals_, &SignalBridge::terminationRequested, &app, [&] {
        terminate = true;
        if (main && main->isVisible()) {
            main->QuietClose = true;
            main->close();
        } else if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close(); // a start-up message nobody will answer
        }
    });
    applyAppIdentity();
    imgsvc::startup();
    std::srand(unsigned(std::time(nullptr)));

    // One copy per data folder: a second start brings the running window forward and ends. A folder that
    // cannot be made is reported by the start-up below.
    std::unique_ptr<SingleInstance> single;
    const QString folder = datafolder::location();
    if (!folder.isEmpty() && datafolder::makeFolder(folder).isEmpty()) {
        single = std::make_unique<SingleInstance>(folder);
        if (!single->isPrimary()) return 0;
    }

    main = new TfrmMain;
    QString error;
    if (!main->Startup(&error)) {
        if (!terminate) QMessageBox::critical(nullptr, QStringLiteral("VELDRIN 信息"), error);
        delete main;
        return 1;
    }
    Form2 = new TForm2;
    if (single) {
        QObject::connect(single.get(), &SingleInstance::raiseRequested, main, [main] {
            if (main->isMinimized()) main->showNormal();
            main->raise();
            main->activateWindow();
        });
    }
    main->show();
    if (terminate) {
        QMetaObject::invokeMethod(
            main,
            [main] {
                main->QuietClose = true;
                main->close();
            },
            Qt::QueuedConnection);
    }
    const int rc = app.exec();
    delete Form2;
    Form2 = nullptr;
    delete main;
    return rc;
}
