// What the program is handed at start or by a second start: folders and pictures from the command line or a
// file manager's "Open with", passed on to a running copy, shown in the tree and the viewer; and Chinese in
// Qt's own dialogs.

#include "support/MainWindowFixture.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestSupport.h"

#include "app/AppIdentity.h"
#include "app/FolderTree.h"
#include "app/SingleInstance.h"
#include "app/StartArguments.h"
#include "core/FsName.h"
#include "imaging/ImageServices.h"

#include <QCalendarWidget>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// What a later start of the program ended with.
struct LaterStart {
    bool primary = true;
    QString error;
};

// A later start on a thread of its own, as in a process of its own: it waits for the running copy, whose
// connections this thread's event loop serves, to take what it hands over.
LaterStart startLater(const QString& folder, const QStringList& paths = {}) {
    auto ended = std::async(std::launch::async, [folder, paths] {
        SingleInstance later(folder, paths);
        return LaterStart{later.isPrimary(), later.error()};
    });
    EXPECT_TRUE(waitUntil(
        [&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
    return ended.get();
}

} // namespace

TEST(StartArguments, OptionsAndPaths) {
    const QByteArray latin1Name("caf\xe9.jpg");
    const struct {
        QList<QByteArray> args;
        bool help, version;
        const char* badOption;
        QStringList paths;
    } cases[] = {
        {{}, false, false, "", {}},
        {{"--help"}, true, false, "", {}},
        {{"-h", "a.jpg"}, true, false, "", {"/home/u/a.jpg"}},
        {{"--version"}, false, true, "", {}},
        {{"pics", "../x/./b.png", "/abs/c.gif"},
         false,
         false,
         "",
         {"/home/u/pics", "/home/x/b.png", "/abs/c.gif"}},
        {{"--", "--help", "-v"}, false, false, "", {"/home/u/--help", "/home/u/-v"}},
        {{"--frobnicate", "a.jpg"}, false, false, "--frobnicate", {"/home/u/a.jpg"}},
        // Qt's own options are Qt's to take.
        {{"-platform", "offscreen", "--style=fusion", "-reverse"}, false, false, "", {"/home/u/offscreen"}},
        {{"-"}, false, false, "", {"/home/u/-"}},
        {{""}, false, false, "", {}},
        {{latin1Name}, false, false, "", {"/home/u/" + fsname::decode(latin1Name)}},
    };
    for (const auto& c : cases) {
        const startargs::Parsed p = startargs::parse(c.args, "/home/u");
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(p.help, c.help);
        EXPECT_EQ(p.version, c.version);
        EXPECT_EQ(p.badOption, QString::fromUtf8(c.badOption));
        EXPECT_EQ(p.paths, c.paths);
    }
    // A name that is not UTF-8 comes back as its bytes.
    EXPECT_EQ(fsname::encode(startargs::parse({latin1Name}, "/").paths.value(0)), "/" + latin1Name);
}

TEST(StartArguments, TheFirstFolderOrPictureDecidesAndTheRestIsReported) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + '/';
    QDir().mkpath(root + "one");
    QDir().mkpath(root + ".hidden");
    writePicture(root + "one/a.jpg", 40, 30);
    writePicture(root + "one/b.PNG", 40, 30);
    writePicture(root + ".hidden/c.jpg", 40, 30);
    writeBytes(root + "notes.txt", "text");
    const QByteArray latin1 = fsname::encode(root) + "caf\xe9.bmp";
    const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // QTemporaryDir cannot name it to remove it.
    const std::unique_ptr<const char, void (*)(const char*)> unlinkLater(latin1.constData(),
                                                                         [](const char* p) { ::unlink(p); });
    const QString latin1Path = fsname::decode(latin1);

    const struct {
        QStringList paths;
        QString folder, picture;
        int problems;
    } cases[] = {
        {{root + "one"}, root + "one/", "", 0},
        {{root + "one/"}, root + "one/", "", 0},
        {{root + "one/a.jpg"}, root + "one/", root + "one/a.jpg", 0},
        {{root + "one/b.PNG", root + "one/a.jpg"}, root + "one/", root + "one/b.PNG", 0},
        {{root + "missing.jpg", root + "one/a.jpg"}, root + "one/", root + "one/a.jpg", 1},
        {{root + "notes.txt"}, "", "", 1},
        {{root + "notes.txt", root + "gone", root + "one"}, root + "one/", "", 2},
        {{root + ".hidden/c.jpg"}, root + ".hidden/", root + ".hidden/c.jpg", 0},
        {{latin1Path}, root, latin1Path, 0},
        {{"/"}, "/", "", 0},
        {{}, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paths.join(' ').toStdString());
        const startargs::Target t = startargs::resolve(c.paths);
        EXPECT_EQ(t.folder, c.folder);
        EXPECT_EQ(t.picture, c.picture);
        EXPECT_EQ(t.problems.size(), c.problems) << t.problems.join('\n').toStdString();
    }
    const startargs::Target missing = startargs::resolve({root + "missing.jpg"});
    EXPECT_EQ(missing.problems, QStringList{"找不到 " + root + "missing.jpg"});
    EXPECT_TRUE(startargs::resolve({root + "notes.txt"}).problems.value(0).contains("不是可以显示的图片"));
}

// What is no picture is named with the formats in force: HEIC and WebP files are pictures only with the
// setting that takes them, and the message says so.
TEST(StartArguments, NotAPictureNamesTheFormatsInForce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString heic = dir.filePath("IMG_0001.HEIC"), webp = dir.filePath("web.webp"),
                  text = dir.filePath("a.txt");
    for (const QString& f : {heic, webp, text})
        testsupport::writeBytes(f, QByteArray(100, 'x'));
    imgsvc::setReading({});
    for (const QString& f : {heic, webp, text}) {
        const QString problem = startargs::resolve({f}).problems.value(0);
        EXPECT_TRUE(problem.contains(QStringLiteral("不是可以显示的图片（JPG、JPEG、GIF、BMP、PNG、TIF）")))
            << problem.toStdString();
    }
    imgsvc::setReading({false, true});
    for (const QString& f : {heic, webp}) {
        const startargs::Target t = startargs::resolve({f});
        EXPECT_TRUE(t.problems.isEmpty()) << t.problems.join('\n').toStdString();
        EXPECT_EQ(t.picture, f);
    }
    EXPECT_TRUE(startargs::resolve({text}).problems.value(0).contains(
        QStringLiteral("（JPG、JPEG、GIF、BMP、PNG、TIF、HEIC、HEIF、WEBP）")));
    imgsvc::setReading({});
}

TEST(StartArguments, SocketLinesCarryAnyPathAndRefuseTheRest) {
    const QString odd = fsname::decode(QByteArray("/tmp/caf\xe9 \n\"x\".jpg"));
    for (const QString& path : {QString("/a/b.jpg"), QString("/图片/照片 1.png"), odd}) {
        const QByteArray line = startargs::openLine(path);
        EXPECT_TRUE(line.endsWith('\n'));
        EXPECT_EQ(line.count('\n'), 1);
        EXPECT_EQ(startargs::pathOfLine(line.chopped(1)), path);
    }
    for (const QByteArray& junk : {QByteArray("raise"), QByteArray("open "), QByteArray("open !!!notbase64"),
                                   QByteArray("open ") + QByteArray("relative/x.jpg").toBase64(),
                                   QByteArray("open ") + QByteArray("/a\0b", 4).toBase64(),
                                   QByteArray("open ") + QByteArray(startargs::kMaxLine, 'A')})
        EXPECT_TRUE(startargs::pathOfLine(junk).isEmpty()) << junk.left(40).toStdString();
}

TEST(StartArguments, ASecondStartHandsItsPathsToTheRunningCopy) {
    QTemporaryDir data;
    const QString folder = data.path() + '/';
    SingleInstance running(folder);
    ASSERT_TRUE(running.isPrimary());
    running.startDelivering();
    QSignalSpy opened(&running, &SingleInstance::openRequested);
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    QStringList order;
    QObject::connect(&running, &SingleInstance::openRequested, [&] { order << "open"; });
    QObject::connect(&running, &SingleInstance::raiseRequested, [&] { order << "raise"; });

    const QStringList paths{"/pictures/a.jpg", fsname::decode("/pictures/caf\xe9.png"), "/图片/"};
    const LaterStart second = startLater(folder, paths);
    EXPECT_FALSE(second.primary);
    EXPECT_TRUE(second.error.isEmpty()) << second.error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return raised.count() == 1; }, 10000));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toStringList(), paths);
    EXPECT_EQ(order, QStringList({"open", "raise"}));

    // A start with nothing to hand over only raises the window.
    EXPECT_TRUE(startLater(folder).error.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return raised.count() == 2; }, 10000));
    EXPECT_EQ(opened.count(), 1);
}

TEST(StartArguments, WhatTheHandedPathsOpenRunsOnceTheReadingIsOver) {
    // The viewer opened for the paths runs a loop of its own until it is closed; meanwhile the peer goes and
    // its connection is deleted. Were that loop run from inside the connection's reading, Qt's socket code
    // below it would go on in the deleted connection when the viewer closes (a crash after Esc).
    QTemporaryDir data;
    const QString folder = data.path() + '/';
    SingleInstance running(folder);
    ASSERT_TRUE(running.isPrimary());
    running.startDelivering();
    auto* server = running.findChild<QLocalServer*>();
    ASSERT_NE(server, nullptr);
    int readsOver = 0, readsOverAtOpening = -1;
    // Connected after the running copy's own handlers: they run once its reading is done.
    QObject::connect(server, &QLocalServer::newConnection, [&] {
        for (QLocalSocket* connection : server->findChildren<QLocalSocket*>())
            QObject::connect(connection, &QLocalSocket::readyRead, [&] { ++readsOver; });
    });
    QLocalSocket peer;
    QObject::connect(&running, &SingleInstance::openRequested, [&] {
        readsOverAtOpening = readsOver;
        QEventLoop viewer;
        QTimer::singleShot(50, [&] { peer.disconnectFromServer(); });
        QTimer::singleShot(300, &viewer, &QEventLoop::quit);
        viewer.exec(QEventLoop::DialogExec);
    });
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    peer.connectToServer(running.socketPath());
    ASSERT_TRUE(peer.waitForConnected(5000));
    peer.write(startargs::openLine("/pictures/a.jpg") + "raise\n");
    ASSERT_TRUE(peer.waitForBytesWritten(5000));
    ASSERT_TRUE(waitUntil([&] { return raised.count() == 1; }, 10000));
    EXPECT_GE(readsOverAtOpening, 1);
    ASSERT_TRUE(testsupport::drainEvents());
}

TEST(StartArguments, APeerThatSendsTooMuchIsCutOff) {
    QTemporaryDir data;
    const QString folder = data.path() + '/';
    SingleInstance running(folder);
    ASSERT_TRUE(running.isPrimary());
    running.startDelivering();
    QSignalSpy opened(&running, &SingleInstance::openRequested);
    QLocalSocket peer;
    peer.connectToServer(running.socketPath());
    ASSERT_TRUE(peer.waitForConnected(5000));
    // One endless line: no path, no raise, and the connection is dropped.
    peer.write(QByteArray(startargs::kMaxLine * 4, 'A'));
    ASSERT_TRUE(waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 10000));
    ASSERT_TRUE(testsupport::drainEvents()); // what the running copy read has been handled
    EXPECT_EQ(opened.count(), 0);
}

TEST(StartArguments, WhatLaterStartsHandOverBeforeTheWindowIsUpIsTakenAtOnceAndShownOnceItIs) {
    QTemporaryDir data;
    const QString folder = data.path() + '/';
    SingleInstance running(folder);
    ASSERT_TRUE(running.isPrimary());
    QStringList order;
    QObject::connect(&running, &SingleInstance::openRequested,
                     [&](const QStringList& paths) { order << "open " + paths.join(','); });
    QObject::connect(&running, &SingleInstance::raiseRequested, [&] { order << "raise"; });

    // The running copy is still starting (its catalog's questions, the search index's window): the later
    // starts end as soon as their paths are taken, and nothing of them goes to a window not there yet.
    for (const QString& picture : {QString("/pictures/a.jpg"), QString("/pictures/b.jpg")}) {
        const LaterStart later = startLater(folder, {picture});
        EXPECT_FALSE(later.primary);
        EXPECT_TRUE(later.error.isEmpty()) << later.error.toStdString();
    }
    ASSERT_TRUE(drainEvents());
    EXPECT_TRUE(order.isEmpty());

    running.startDelivering();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 4; }, 10000));
    EXPECT_EQ(order, QStringList({"open /pictures/a.jpg", "raise", "open /pictures/b.jpg", "raise"}));
}

TEST(StartArguments, ALaterStartWhosePathsTheRunningCopyDidNotTakeSaysSo) {
    QTemporaryDir data;
    const QString folder = data.path() + '/';
    // A running copy that hears the paths out and hangs up without taking them.
    const int lock =
        ::open(QFile::encodeName(SingleInstance::lockPathFor(folder)).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    ASSERT_EQ(::write(lock, pid.constData(), size_t(pid.size())), pid.size());
    QLocalServer server;
    QLocalServer::removeServer(SingleInstance::socketPathFor(folder));
    ASSERT_TRUE(server.listen(SingleInstance::socketPathFor(folder)));
    std::atomic<int> heard{0};
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* peer = server.nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::readyRead, [&, peer] {
                if (!peer->readAll().contains("raise\n")) return;
                ++heard;
                peer->disconnectFromServer();
            });
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    const LaterStart later = startLater(folder, {"/pictures/a.jpg"});
    ::close(lock);
    EXPECT_GE(heard.load(), 1);
    EXPECT_FALSE(later.primary);
    EXPECT_FALSE(later.error.isEmpty()); // said, and the program ends with an error instead of silently
}

TEST(StartArguments, ARunningCopyOnAReadOnlyDataFolderIsReachedAndSaysNothingAboutIt) {
    // With the lock file of earlier runs in the folder, and without one.
    for (const bool lockThere : {true, false}) {
        SCOPED_TRACE(lockThere);
        QTemporaryDir data;
        const QString folder = data.path() + "/Veldrin/";
        ASSERT_TRUE(QDir().mkpath(folder));
        if (lockThere) writeBytes(SingleInstance::lockPathFor(folder), "1\n");
        ReadOnlyFolder readOnly(folder);
        if (!readOnly.ok()) GTEST_SKIP() << "no folder can be made read-only here";
        SingleInstance running(folder);
        ASSERT_TRUE(running.isPrimary());
        // The socket is made where sockets belong, so there is nothing to tell the user.
        EXPECT_TRUE(running.error().isEmpty()) << running.error().toStdString();
        EXPECT_FALSE(running.socketPath().startsWith(folder)) << running.socketPath().toStdString();
        running.startDelivering();
        QSignalSpy opened(&running, &SingleInstance::openRequested);
        const LaterStart later = startLater(folder, {"/pictures/a.jpg"});
        EXPECT_FALSE(later.primary);
        EXPECT_TRUE(later.error.isEmpty()) << later.error.toStdString();
        ASSERT_TRUE(waitUntil([&] { return opened.count() == 1; }, 10000));
        // Another data folder has a running copy of its own.
        QTemporaryDir other;
        EXPECT_TRUE(startLater(other.path() + '/').primary);
    }
}

#ifdef VELDRIN_EXE
TEST(StartArguments, HelpAndVersionNeedNoDisplay) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb"); // would fail to start without a display
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    const struct {
        QStringList args;
        int exitCode;
        const char* out;
    } cases[] = {
        {{"--help"}, 0, "用法: veldrin"},
        {{"-h"}, 0, "--version"},
        {{"--version"}, 0, "veldrin 4."},
        {{"pictures", "--version"}, 0, "veldrin 4."},
    };
    for (const auto& c : cases) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(VELDRIN_EXE, c.args);
        ASSERT_TRUE(p.waitForFinished(30000)) << c.args.join(' ').toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QString::fromUtf8(c.out)))
            << c.args.join(' ').toStdString();
    }
    // An unknown option is refused, before any window or catalog is touched: no display is needed.
    QProcess bad;
    bad.setProcessEnvironment(env);
    bad.start(VELDRIN_EXE, {"--frobnicate"});
    ASSERT_TRUE(bad.waitForFinished(30000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardError().contains("--frobnicate"));
}
#endif

namespace {

class OpenArgumentsTest : public MainWindowFixture {};

} // namespace

TEST_F(OpenArgumentsTest, APictureOpensInTheViewerAFolderIsSelectedAndBadPathsAreNamed) {
    const QString other = data.filePath("other") + '/';
    QDir().mkpath(other);
    writePicture(other + "x.png", 60, 40);
    for (int i = 0; i < 5; ++i)
        writePicture(pics + QString("p%1.png").arg(i), 90, 60);
    presetFolder(other, "[PICSHOW]\nTS_FULLSCREEN=0\n");
    open();
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == other && window->GetFileThread->IsParked(); }));

    // A picture of another folder: its folder is shown, then the viewer opens on it.
    bool opened = false;
    QString title;
    whenModal(
        [&](QWidget* w) {
            opened = w == Form2;
            title = Form2->windowTitle();
            Form2->close();
        },
        20000);
    window->openArguments({pics + "p3.png"});
    ASSERT_TRUE(waitUntil([&] { return opened; }, 20000));
    EXPECT_EQ(MyList->Path, pics);
    EXPECT_EQ(title, pics + "p3.png");
    EXPECT_TRUE(window->windowTitle().endsWith(QDir::cleanPath(pics)));

    // A folder and a path that does not exist: the message names the path, and the folder is shown.
    QString text;
    whenModal([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text();
        w->close();
    });
    window->openArguments({data.filePath("nowhere.jpg"), other});
    EXPECT_EQ(text, "找不到 " + data.filePath("nowhere.jpg"));
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == other && window->GetFileThread->IsParked(); }));
    EXPECT_FALSE(Form2->isVisible());

    // The picture of the folder already shown opens at once.
    opened = false;
    whenModal([&](QWidget* w) {
        opened = w == Form2;
        title = Form2->windowTitle();
        Form2->close();
    });
    window->openArguments({other + "x.png"});
    ASSERT_TRUE(waitUntil([&] { return opened; }, 20000));
    EXPECT_EQ(title, other + "x.png");
}

TEST(StartArguments, OneRaiseForAMessageOfManyRaiseLines) {
    QTemporaryDir data;
    const QString folder = data.path() + '/';
    SingleInstance running(folder);
    ASSERT_TRUE(running.isPrimary());
    running.startDelivering();
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    QLocalSocket peer;
    peer.connectToServer(running.socketPath());
    ASSERT_TRUE(peer.waitForConnected(5000));
    QByteArray many;
    for (int i = 0; i < 10000; ++i)
        many += "raise\n";
    peer.write(many);
    peer.waitForBytesWritten(5000);
    ASSERT_TRUE(waitUntil([&] { return raised.count() >= 1; }, 10000));
    ASSERT_TRUE(drainEvents());
    EXPECT_EQ(raised.count(), 1);
}

TEST(StartArguments, AMessageOverTheBoundIsDroppedWholeEvenWithARaiseInIt) {
    QTemporaryDir data;
    const QString folder = data.path() + '/';
    SingleInstance running(folder);
    running.startDelivering();
    QSignalSpy opened(&running, &SingleInstance::openRequested);
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    QLocalSocket peer;
    peer.connectToServer(running.socketPath());
    ASSERT_TRUE(peer.waitForConnected(5000));
    QByteArray message;
    while (message.size() < 3 * startargs::kMaxMessage)
        message += startargs::openLine(QString("/pictures/%1.jpg").arg(message.size(), 30, 10, QChar('0')));
    message += "raise\n";
    peer.write(message);
    ASSERT_TRUE(waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 10000));
    ASSERT_TRUE(drainEvents());
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(raised.count(), 0);
}

TEST(StartArguments, IdlePeersAreClosedAndTheirNumberIsBounded) {
    QTemporaryDir data;
    SingleInstance running(data.path() + '/');
    running.startDelivering();
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < SingleInstance::kMaxPeers + 4; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(running.socketPath());
        ASSERT_TRUE(idle.back()->waitForConnected(5000));
        ASSERT_TRUE(drainEvents()); // accepted one at a time, in order
    }
    const auto open = [&] {
        return std::count_if(idle.begin(), idle.end(),
                             [](const auto& s) { return s->state() == QLocalSocket::ConnectedState; });
    };
    // Those over the bound are turned away at once; the rest once they have been idle too long.
    ASSERT_TRUE(waitUntil([&] { return open() == SingleInstance::kMaxPeers; }, 2000));
    EXPECT_EQ(idle.front()->state(), QLocalSocket::ConnectedState);
    ASSERT_TRUE(waitUntil([&] { return open() == 0; }, SingleInstance::kPeerDeadlineMs + 5000));
    // A start that comes now is served.
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    EXPECT_TRUE(startLater(data.path() + '/').error.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return raised.count() == 1; }, 10000));
}

TEST(StartArguments, TheSocketOfALongDataFolderPathLivesInAPrivateFolder) {
    QTemporaryDir data, tmp;
    const QString folder = data.path() + "/" + QString(120, 'd') + "/Veldrin/";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldTmp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 01777), 0); // everybody's, as /tmp is
    const QString own = tmp.path() + QString("/veldrin-%1").arg(geteuid());
    {
        SingleInstance running(folder);
        ASSERT_TRUE(running.isPrimary());
        EXPECT_TRUE(running.error().isEmpty()) << running.error().toStdString();
        EXPECT_TRUE(running.socketPath().startsWith(own + "/")) << running.socketPath().toStdString();
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        running.startDelivering();
        QSignalSpy opened(&running, &SingleInstance::openRequested);
        EXPECT_TRUE(startLater(folder, {"/pictures/a.jpg"}).error.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return opened.count() == 1; }, 10000));
    }
    // A folder of that name that others may write to is not used: whoever made it could listen there.
    ASSERT_TRUE(QDir(own).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0777), 0);
    {
        SingleInstance running(folder);
        EXPECT_TRUE(running.isPrimary());
        EXPECT_TRUE(running.socketPath().isEmpty());
        EXPECT_FALSE(running.error().isEmpty()); // the window says it cannot be reached
        SingleInstance second(folder, {"/pictures/a.jpg"});
        EXPECT_FALSE(second.isPrimary());
        EXPECT_FALSE(second.error().isEmpty());
    }
    qputenv("TMPDIR", oldTmp);
    if (!oldRuntime.isEmpty()) qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

TEST(StartArguments, PathsGoOnlyToTheProcessThatHoldsTheLock) {
    QTemporaryDir data;
    const QString folder = data.path() + '/';
    SingleInstance running(folder);
    running.startDelivering();
    QSignalSpy opened(&running, &SingleInstance::openRequested);
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    // The lock names another process: whatever listens on the socket is not the running copy.
    {
        QFile lock(folder + "veldrin.lock");
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write("1\n");
    }
    SingleInstance second(folder, {"/pictures/private.jpg"});
    EXPECT_FALSE(second.isPrimary());
    EXPECT_FALSE(second.error().isEmpty());
    ASSERT_TRUE(drainEvents());
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(raised.count(), 0);
}

TEST_F(OpenArgumentsTest, APictureSavedIntoTheShownFolderAfterItsScanIsFoundAndOpened) {
    writePicture(pics + "a.png", 90, 60);
    presetFolder(pics, "[PICSHOW]\nTS_FULLSCREEN=0\n");
    open();
    ASSERT_TRUE(waitForThumbnails());
    writePicture(pics + "new.png", 80, 50); // just saved by another program
    QString title;
    QStringList messages;
    whenModal(
        [&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                messages << box->text();
            else if (w == Form2)
                title = Form2->windowTitle();
            w->close();
        },
        20000);
    window->openArguments({pics + "new.png"});
    ASSERT_TRUE(waitUntil([&] { return !title.isEmpty() || !messages.isEmpty(); }, 20000));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EXPECT_EQ(title, pics + "new.png");
    EXPECT_EQ(MyList->Count, 2);
}

TEST_F(OpenArgumentsTest, AHiddenFolderIsShownInTheTreeAndAgainAtTheNextStart) {
    const QString hidden = pics + ".hidden/";
    QDir().mkpath(hidden);
    writePicture(hidden + "h.png", 90, 60);
    writePicture(pics + "v.png", 90, 60);
    presetFolder(pics);
    open();
    ASSERT_TRUE(waitForThumbnails());
    window->openArguments({hidden});
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == hidden && thumbnailsDone(); }));
    EXPECT_TRUE(window->windowTitle().endsWith(pics + ".hidden")) << window->windowTitle().toStdString();
    EXPECT_EQ(window->tvDriTree->currentPath(), pics + ".hidden");
    closeWindow();
    open();
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == hidden && thumbnailsDone(); }));
    EXPECT_EQ(window->tvDriTree->currentPath(), pics + ".hidden");
}

TEST_F(OpenArgumentsTest, AFolderGivenAtTheFirstStartIsSelectedInSightAboveTheScrollBar) {
    // Many folders with long names: the tree scrolls both ways, and the last of them is far down.
    QString last;
    for (int i = 0; i < 60; ++i) {
        last = pics + QString("folder %1 with a name long enough to need the horizontal scroll bar")
                          .arg(i, 2, 10, QChar('0'));
        QDir().mkpath(last);
    }
    writePicture(last + "/a.png", 90, 60);
    open();
    window->openArguments({last}); // as at a first start, before the window has laid itself out
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == last + "/" && thumbnailsDone(); }));
    ASSERT_TRUE(drainEvents());
    TFolderTree* tree = window->tvDriTree;
    ASSERT_TRUE(tree->horizontalScrollBar()->isVisible());
    const QRect row = tree->visualRect(tree->currentIndex());
    EXPECT_GE(row.top(), 0);
    EXPECT_LE(row.bottom(), tree->viewport()->height() - 1)
        << row.y() << "+" << row.height() << " in " << tree->viewport()->height();
}

TEST_F(OpenArgumentsTest, APictureHandedOverJustAsTheScanOfItsFolderEndsOpens) {
    writePicture(pics + "a.png", 90, 60);
    presetFolder(pics, "[PICSHOW]\nTS_FULLSCREEN=0\n");
    open();
    ASSERT_TRUE(waitForThumbnails());
    // The folder's scan has come back and its thread has not parked yet: the picture is handed over then.
    std::atomic<bool> held{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    struct Release {
        std::promise<void>& gate;
        TWorker* worker;
        ~Release() {
            worker->SetAfterJob({});
            try {
                gate.set_value();
            } catch (const std::future_error&) {
            }
        }
    } releaseAtEnd{release, window->GetFileThread};
    window->GetFileThread->SetAfterJob([&held, released] {
        held = true;
        released.wait();
    });
    window->btnRefresh->click();
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    QString title;
    whenModal(
        [&](QWidget* w) {
            if (w == Form2) title = Form2->windowTitle();
            w->close();
        },
        20000);
    window->openArguments({pics + "a.png"});
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return !title.isEmpty(); }, 10000)) << "the picture never opened";
    EXPECT_EQ(title, pics + "a.png");
}

TEST_F(OpenArgumentsTest, ADeepFolderGivenAtTheFirstStartShowsItsNameNotJustTheBranchLines) {
    QString deep = pics;
    for (int i = 0; i < 12; ++i)
        deep += QString("level %1/").arg(i);
    QDir().mkpath(deep);
    writePicture(deep + "a.png", 90, 60);
    open();
    window->openArguments({deep}); // as at a first start, before the window has laid itself out
    ASSERT_TRUE(waitUntil([&] { return MyList->Path == deep && thumbnailsDone(); }));
    ASSERT_TRUE(drainEvents());
    TFolderTree* tree = window->tvDriTree;
    ASSERT_TRUE(tree->horizontalScrollBar()->isVisible());
    const QRect row = tree->visualRect(tree->currentIndex());
    EXPECT_GE(row.left(), 0);
    EXPECT_LE(row.left() + tree->sizeHintForIndex(tree->currentIndex()).width(), tree->viewport()->width())
        << "text from " << row.left() << " in " << tree->viewport()->width();
}

TEST(Chinese, QtsOwnDialogsAndTheCalendarSpeakChinese) {
    ASSERT_TRUE(applyChinese()) << "Qt's Chinese translation is not installed";
    EXPECT_EQ(QLocale().monthName(12), "十二月");
    EXPECT_EQ(QLocale().dayName(1, QLocale::ShortFormat), "周一");
    QCalendarWidget calendar;
    EXPECT_EQ(calendar.locale().language(), QLocale::Chinese);

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto* lookIn = dialog.findChild<QLabel*>("lookInLabel");
    auto* fileName = dialog.findChild<QLabel*>("fileNameLabel");
    ASSERT_TRUE(lookIn && fileName);
    EXPECT_EQ(lookIn->text(), "查找范围：");
    EXPECT_TRUE(fileName->text().startsWith("文件名称")) << fileName->text().toStdString();
    QMessageBox box(QMessageBox::Question, "t", "x",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "取消");
    QLocale::setDefault(QLocale::c());
}
