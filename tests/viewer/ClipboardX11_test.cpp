// The viewer's copy read back by another program through a real X server: the picture must be offered as
// PNG to a client that asks for it while the viewer still owns the clipboard. Offscreen runs start a
// virtual X server and run this test again on it; without Xvfb or xclip the test is skipped.

#include "support/CatalogFixture.h"
#include "support/ViewerFixture.h"
#include "support/TestSupport.h"

#include "core/Config.h"
#include "imaging/ImageServices.h"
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

using ClipboardX11 = ViewerFixture;

} // namespace

TEST_F(ClipboardX11, AnotherClientReadsTheCopyAsPng) {
    const QString xclip = findTool("xclip");
    if (xclip.isEmpty()) GTEST_SKIP() << "xclip is not installed";

    if (!testsupport::onRealX()) {
        const testsupport::XRun run = testsupport::rerunOnVirtualX(kTestName, QSize(1024, 768), false);
        if (!run.skipped.isEmpty()) GTEST_SKIP() << run.skipped.toStdString();
        EXPECT_TRUE(run.failure.isEmpty()) << run.failure.toStdString();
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
        EXPECT_TRUE(testsupport::waitUntil([] { return !Form2->pictureLoading(); }));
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
