#include "app/AppIdentity.h"
#include "app/SignalBridge.h"
#include "app/frmMain.h"
#include "thumbs/ImageServices.h"
#include "thumbs/TileMemory.h"
#include "viewer/Form2.h"

#include <QApplication>
#include <QMessageBox>
#include <QRandomGenerator>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    tilememory::tuneAllocator();
    QApplication app(argc, argv);
    applyAppIdentity();
    imgsvc::startup();
    std::srand(unsigned(std::time(nullptr)));

    auto* main = new TfrmMain;
    QString error;
    if (!main->Startup(&error)) {
        QMessageBox::critical(nullptr, QStringLiteral("VELDRIN 信息"), error);
        delete main;
        return 1;
    }
    Form2 = new TForm2;
    SignalBridge signals_;
    QObject::connect(&signals_, &SignalBridge::terminationRequested, main, [main] {
        main->QuietClose = true;
        main->close();
    });
    main->show();
    const int rc = app.exec();
    delete Form2;
    Form2 = nullptr;
    delete main;
    return rc;
}
