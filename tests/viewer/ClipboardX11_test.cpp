// The viewer's copy read back by another program through a real X server: the picture must be offered as
// PNG to a client that asks for it while the viewer still owns the clipboard. Offscreen runs start a
// virtual X server and run this test again inside it; without Xvfb or xclip the test is skipped.

#include "support/CatalogFixture.h"
#include "support/ViewerFixture.h"
#include "support/TestSupport.h"

#include "app/Config.h"
#include "thumbs/ImageServices.h"
#include "viewer/Form2.h"
#include "viewer/MyView.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

namespace {

constexpr char kTestName[] = "ClipboardX11.AnotherClientReadsTheCopyAsPng";

QString findTool(const char* name) {
    return QStandardPaths::findExecutable(QLatin1String(name));
}

// Starts Xvfb on a display number it picks itself; empty when it does not come up.
QString startXvfb(QProcess& xvfb) {
    xvfb.start(findTool("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    if (!xvfb.waitForStarted(5000)) return {};
    QByteArray out;
    while (!out.contains('\n') && xvfb.waitForReadyRead(10000))
        out += xvfb.readAllStandardOutput();
    const QByteArray number = out.trimmed();
    return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
}

using ClipboardX11 = ViewerFixture;

} // namespace

TEST_F(ClipboardX11, AnotherClientReadsTheCopyAsPng) {
    const QString xclip = findTool("xclip");
    if (xclip.isEmpty()) GTEST_SKIP() << "xclip is not installed";

    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        if (findTool("Xvfb").isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
        QProcess xvfb;
        const QString display = startXvfb(xvfb);
        if (display.isEmpty()) GTEST_SKIP() << "Xvfb did not start";
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        // The X libraries keep caches to the end of the process; the offscreen run checks our own leaks.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + kTestName});
        const bool finished = child.waitForFinished(120000);
        const QString log = QString::fromLocal8Bit(child.readAll());
        xvfb.terminate();
        xvfb.waitForFinished(5000);
        ASSERT_TRUE(finished) << log.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << log.toStdString();
        EXPECT_TRUE(log.contains("[  PASSED  ] 1 test")) << log.toStdString();
        EXPECT_FALSE(log.contains("SKIPPED")) << log.toStdString();
        return;
    }

    // Inside the X server: open a picture in the viewer and copy it.
    QImage picture(640, 360, QImage::Format_RGB32);
    QPainter p(&picture);
    p.fillRect(0, 0, 320, 360, QColor(255, 0, 0));
    p.fillRect(320, 0, 320, 360, QColor(0, 0, 255));
    p.end();
    ASSERT_TRUE(picture.save(pics + "two.png"));
    scanFolder(pics);
    Form2 = new TForm2;
    Form2->resize(800, 600);
    bool ran = false;
    testsupport::whenModal([&](QWidget*) {
        ran = true;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form2));
        const QImage shown = Form2->Image1->bitmap();
        ASSERT_FALSE(shown.isNull());
        // The copy's message box: answered as soon as it shows.
        auto* answer = new QTimer;
        QObject::connect(answer, &QTimer::timeout, [answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                answer->stop();
                answer->deleteLater();
                box->accept();
            }
        });
        answer->start(20);
        Form2->CopytoClipBrd();

        // Another client asks while the viewer runs its event loop and so can answer.
        QProcess reader;
        reader.start(xclip, {"-selection", "clipboard", "-t", "TARGETS", "-o"});
        ASSERT_TRUE(testsupport::waitUntil([&] { return reader.state() == QProcess::NotRunning; }, 30000));
        EXPECT_TRUE(reader.readAllStandardOutput().contains("image/png"));
        reader.start(xclip, {"-selection", "clipboard", "-t", "image/png", "-o"});
        ASSERT_TRUE(testsupport::waitUntil([&] { return reader.state() == QProcess::NotRunning; }, 30000));
        const QByteArray png = reader.readAllStandardOutput();
        ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1A\n")) << reader.readAllStandardError().toStdString();
        const QImage got = QImage::fromData(png, "png");
        EXPECT_EQ(got.size(), shown.size());
        EXPECT_EQ(got.convertToFormat(QImage::Format_RGB32), shown.convertToFormat(QImage::Format_RGB32));
        Form2->close();
    });
    Form2->ShowPic(0, 0);
    delete Form2;
    Form2 = nullptr;
    EXPECT_TRUE(ran);
}
