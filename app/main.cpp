#include "app/AppIdentity.h"
#include "app/DataFolder.h"
#include "app/DisplayOpening.h"
#include "app/SignalBridge.h"
#include "app/SingleInstance.h"
#include "app/StartArguments.h"
#include "app/frmMain.h"
#include "core/MessageBoxes.h"
#include "core/Skins.h"
#include "imaging/ImageServices.h"
#include "thumbs/TileMemory.h"
#include "viewer/Form2.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

// The arguments as the bytes they are: file names need not be valid UTF-8.
QList<QByteArray> argumentBytes(int argc, char** argv) {
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    return args;
}

} // namespace

int main(int argc, char** argv) {
    // --help, --version and options we do not know answer without a display.
    const startargs::Parsed early = startargs::parse(argumentBytes(argc, argv), QDir::currentPath());
    if (early.help || early.version) {
        std::fputs((early.help ? startargs::helpText() : startargs::versionText()).toUtf8().constData(),
                   stdout);
        return 0;
    }
    if (!early.badOption.isEmpty()) {
        std::fprintf(stderr, "veldrin: %s ?\n%s", early.badOption.toLocal8Bit().constData(),
                     startargs::helpText().toUtf8().constData());
        return 2;
    }
    // First of all, so that a SIGTERM during a slow start-up is an orderly close too, not a kill.
    SignalBridge::catchEarly();
    tilememory::tuneAllocator();
    // Qt's own dialogs write dates in the system's time format (the file dialog's date column): Chinese too.
    qputenv("LC_TIME", "zh_CN.UTF-8");
    DisplayOpening opening; // without a display: one line and exit code 1, not Qt's abort
    QApplication app(argc, argv);
    opening.done();
    // Qt has taken its own options (-platform, -style …) out of argv; the rest are ours.
    const startargs::Parsed args = startargs::parse(argumentBytes(argc, argv), QDir::currentPath());
    if (!args.badOption.isEmpty()) {
        std::fprintf(stderr, "veldrin: %s ?\n%s", args.badOption.toLocal8Bit().constData(),
                     startargs::helpText().toUtf8().constData());
        return 2;
    }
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
    applyChinese();
    imgsvc::startup();
    std::srand(unsigned(std::time(nullptr)));

    // One copy per data folder: a second start brings the running window forward and ends. A folder that
    // cannot be made is reported by the start-up below.
    std::unique_ptr<SingleInstance> single;
    const QString folder = datafolder::location();
    if (!folder.isEmpty() && datafolder::makeFolder(folder).isEmpty()) {
        single = std::make_unique<SingleInstance>(folder, args.paths);
        if (!single->isPrimary()) {
            if (single->error().isEmpty()) return 0;
            // The paths went nowhere: say so rather than end as if they had been shown.
            std::fprintf(stderr, "veldrin: %s\n", single->error().toLocal8Bit().constData());
            msgbox::show(
                QMessageBox::Warning, QStringLiteral("VELDRIN 信息"),
                QStringLiteral("Veldrin 已在运行，但无法把要打开的内容交给它：%1").arg(single->error()));
            return 1;
        }
    }

    main = new TfrmMain;
    QString error;
    if (!main->Startup(&error)) {
        if (!terminate) msgbox::show(QMessageBox::Critical, QStringLiteral("VELDRIN 信息"), error);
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
        QObject::connect(single.get(), &SingleInstance::openRequested, main,
                         [main](const QStringList& paths) { main->openArguments(paths); });
    }
    main->show();
    if (single && !single->error().isEmpty()) {
        // Later starts cannot reach this window and will say so; the user should know why now.
        const QString text =
            QStringLiteral("无法建立与以后启动的 Veldrin 之间的连接（%1）。以后再启动时，要打开的文件夹和图片"
                           "不会交给这个窗口。")
                .arg(single->error());
        QTimer::singleShot(0, main, [main, text] { main->msg(text); });
    }
    if (!args.paths.isEmpty())
        QTimer::singleShot(0, main, [main, paths = args.paths] { main->openArguments(paths); });
    // What later starts handed over while this one was starting (the catalog's questions and the search
    // index's window let events run) is shown now, after this start's own paths.
    if (single) single->startDelivering();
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
