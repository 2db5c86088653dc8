// A second start of the real program on a virtual X display brings the running copy's window to the front:
// from behind another window and from the task bar. Without Xvfb, openbox or the X tools the test is skipped.

#include "support/TestSupport.h"
#include "support/XSession.h"

#include <QDir>
#include <QTemporaryDir>

using xsession::Session;
using xsession::Window;

namespace {

class SingleInstanceX11 : public ::testing::Test {
protected:
    void SetUp() override {
        const QString missing = xsession::missingTool();
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString() << " is not installed";
        if (xsession::tool("xmessage").isEmpty()) GTEST_SKIP() << "xmessage is not installed";
        ASSERT_TRUE(dir.isValid());
        home = dir.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home + "/.local/share/Veldrin"));
        QString why;
        if (!x.start({1024, 768}, &why)) GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(x.launch(VELDRIN_EXE, home));
        main = x.waitActive(QStringLiteral("VELDRIN 4"));
        ASSERT_TRUE(main.valid()) << "the main window did not come up";
    }
    void TearDown() override {
        if (cover.state() != QProcess::NotRunning) {
            cover.kill();
            cover.waitForFinished(5000);
        }
        if (x.appRunning()) x.expectCleanExit();
    }

    // Client windows from the bottom of the stack to the top, as the window manager keeps them.
    QStringList stacking() const {
        QStringList ids;
        const QString out = x.run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
        for (const QString& part : out.section('#', 1).split(',', Qt::SkipEmptyParts))
            ids << QString::number(part.trimmed().toULongLong(nullptr, 16));
        return ids;
    }
    bool hidden(const Window& w) const {
        return x.run("xprop", {"-id", w.id, "_NET_WM_STATE"}).contains("_NET_WM_STATE_HIDDEN");
    }
    // The main window focused, on top of every other and not minimized.
    bool inFront() const {
        return x.active().id == main.id && stacking().value(stacking().size() - 1) == main.id && !hidden(main);
    }
    void startSecondCopy() {
        QProcess second;
        ASSERT_TRUE(x.launch(second, VELDRIN_EXE, home));
        ASSERT_TRUE(second.waitForFinished(30000)) << "the second start did not end";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    }

    QTemporaryDir dir;
    QString home;
    Session x;
    Window main;
    QProcess cover;
};

} // namespace

TEST_F(SingleInstanceX11, SecondStartBringsTheWindowFromBehindAnother) {
    ASSERT_TRUE(x.launch(cover, xsession::tool("xmessage"), home,
                         {"-geometry", "1000x700+0+0", "-title", "cover", "covering the program"}));
    ASSERT_TRUE(x.waitActive(QStringLiteral("cover")).valid()) << "the covering window did not come up";
    ASSERT_FALSE(inFront());
    startSecondCopy();
    EXPECT_TRUE(Session::poll([&] { return inFront(); }, 10000))
        << "active " << x.active().id.toStdString() << ", stack " << stacking().join(' ').toStdString()
        << ", main " << main.id.toStdString();
}

TEST_F(SingleInstanceX11, SecondStartBringsTheWindowBackFromTheTaskBar) {
    x.run("xdotool", {"windowminimize", main.id});
    ASSERT_TRUE(Session::poll([&] { return hidden(main); }, 10000)) << "the window was not minimized";
    startSecondCopy();
    EXPECT_TRUE(Session::poll([&] { return inFront(); }, 10000))
        << "active " << x.active().id.toStdString() << ", hidden " << hidden(main);
}

TEST(SingleInstanceStarting, AFolderHandedOverWhileTheRunningCopyIsStillStartingIsShownOnceItsWindowIsUp) {
    const QString missing = xsession::missingTool();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString() << " is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath("home");
    const QString data = home + "/.local/share/Veldrin/";
    ASSERT_TRUE(QDir().mkpath(data));
    const QString folder = dir.filePath("pictures");
    ASSERT_TRUE(QDir().mkpath(folder));
    testsupport::writePicture(folder + "/a.png", 90, 60);
    // A damaged catalog: the first start asks about it before its window is made, and lets events run
    // meanwhile, as the search index's window does.
    testsupport::writeBytes(data + "VurErev01.db", QByteArray(8192, 'x'));
    Session x;
    QString why;
    if (!x.start({1024, 768}, &why)) GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(x.launch(VELDRIN_EXE, home));
    const Window question = x.waitActive(QStringLiteral("VELDRIN 信息"));
    ASSERT_TRUE(question.valid()) << "the question about the damaged catalog did not come up";

    QProcess second;
    ASSERT_TRUE(x.launch(second, VELDRIN_EXE, home, {folder}));
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second start did not end";
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();

    // Yes: the damaged file is set aside, and the window that comes up shows the folder handed over.
    x.key("Return");
    const Window main = x.waitActive(QStringLiteral("VELDRIN 4.0.3  -  ") + QDir::cleanPath(folder));
    EXPECT_TRUE(main.valid()) << "the window shows " << x.name(x.active()).toStdString();
    x.expectCleanExit();
}
