/*
 * Helpers shared by the tests: generated pictures, waits that keep the event loop turning, and
 * checks run in another process. asUnprivileged forks and carries the verdict back as text over a
 * pipe, while rerunOnVirtualX starts this binary again under Xvfb and judges it by exit code and
 * log. The waits poll against a deadline, and in the process helpers an empty failure text means
 * success.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QImageWriter>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cerrno>
#include <memory>

#include <ftw.h>
#include <poll.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

QImage makePicture(int w, int h, QColor base) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The sum wraps at 256 instead of clamping: red 40 at x = 99 of 100 gives 40 + 252 =
            // 292, stored as 36.
            line[x] = qRgb((base.red() + x * 255 / qMax(1, w)) & 0xff,
                           (base.green() + y * 255 / qMax(1, h)) & 0xff, base.blue());
        }
    }
    return img;
}

qint64 writePicture(const QString& path, int w, int h, QColor base, int quality) {
    QImageWriter writer(path);
    writer.setQuality(quality);
    if (!writer.write(makePicture(w, h, base))) return -1;
    return QFile(path).size();
}

void writeBigJpeg(const QString& path, int w, int h) {
    if (writePicture(path, w, h) <= 0) ADD_FAILURE() << "cannot write " << path.toStdString();
    QFile f(path);
    if (!f.open(QIODevice::Append)) {
        ADD_FAILURE() << "cannot extend " << path.toStdString();
        return;
    }
    // Tops the file up to 20481 bytes, one past the limit: a 20000-byte JPEG gets 481 zeros. JPEG
    // decoders stop at the end marker, so the picture is unchanged.
    if (f.size() <= 20480) f.write(QByteArray(20481 - f.size(), '\0'));
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

QPointer<QTimer> whenModal(std::function<void(QWidget*)> answer, int timeoutMs) {
    auto* timer = new QTimer(qApp); // a watch still running when the tests end goes with the application
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, deadline]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal) {
            // Stopped before `answer` runs, because the answer may spin an event loop of its own,
            // where another tick would answer a second time.
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
    return timer;
}

bool drainEvents(int timeoutMs) {
    // One deadline covers all three rounds, so the call as a whole keeps to `timeoutMs`.
    QDeadlineTimer deadline(timeoutMs);
    // A marker posted behind what is queued now comes through once that has been handled; what those
    // events posted in turn is queued before the next round's marker.
    for (int round = 0; round < 3; ++round) {
        // Shared with the queued lambda, which may still run after a timeout has ended this
        // function.
        auto through = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(qApp, [through] { *through = true; }, Qt::QueuedConnection);
        if (!waitUntil([&] { return *through; }, int(std::max<qint64>(0, deadline.remainingTime())))) return false;
    }
    return true;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // processEvents returns at once when nothing is queued; the sleep after it keeps the loop
        // from taking a whole core.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

namespace {

// nftw passes its callback no user data, so the new owner travels through these two globals.
// chownTree sets them before each walk.
uid_t g_owner = 0;
gid_t g_group = 0;

int chownEntry(const char* path, const struct stat*, int, struct FTW*) {
    // lchown changes a link itself and, with FTW_PHYS, links are not followed, so nothing outside
    // the folder changes hands. A nonzero return ends the walk.
    return lchown(path, g_owner, g_group) == 0 ? 0 : -1;
}

bool chownTree(const QString& folder, uid_t uid, gid_t gid) {
    g_owner = uid;
    g_group = gid;
    return nftw(QFile::encodeName(folder).constData(), chownEntry, 16, FTW_PHYS) == 0;
}

} // namespace

QString asUnprivileged(const QString& folder, const std::function<QString()>& check) {
    constexpr uid_t kNobody = 65534;
    const bool root = geteuid() == 0;
    if (root && !chownTree(folder, kNobody, kNobody)) return QStringLiteral("cannot hand the folder over");
    int fds[2];
    if (pipe(fds) != 0) return QStringLiteral("no pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Only this text reaches the parent. A gtest failure recorded inside `check` stays in the
        // child's memory, so the check has to return its complaint.
        QString result;
        // Groups are dropped before the user: after setuid the process no longer has the right to
        // change them.
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            result = QStringLiteral("cannot become nobody");
        else
            result = check();
        const QByteArray bytes = result.toUtf8();
        [[maybe_unused]] const ssize_t n = ::write(fds[1], bytes.constData(), size_t(bytes.size()));
        // Skips exit handlers and static destructors, which would tear down the child's copy of
        // the parent's application.
        _exit(0);
    }
    ::close(fds[1]);
    QByteArray out;
    char buf[512];
    // A check that hangs fails the test in seconds instead of holding it.
    QDeadlineTimer deadline(20000);
    bool hung = false;
    for (;;) {
        pollfd readable{fds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        // A signal only interrupts the wait; the next turn polls for the time still left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // End of file comes when the last write end closes, which is why the parent closed its own
        // before reading.
        if (n <= 0) break;
        out.append(buf, n);
    }
    ::close(fds[0]);
    int status = 0;
    // Reaps the killed child as well as one that ended, and does so before the folder is handed
    // back, so files it made are included.
    waitpid(pid, &status, 0);
    if (root) chownTree(folder, 0, 0);
    if (hung) return QStringLiteral("the child process did not end within 20 s");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return QStringLiteral("the child process failed");
    return QString::fromUtf8(out);
}

} // namespace testsupport

namespace testsupport {

bool onRealX() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

namespace {

QString tool(const char* name) {
    return QStandardPaths::findExecutable(QLatin1String(name));
}

} // namespace

QString startXvfb(QProcess& xvfb, QSize screen) {
    // With -displayfd 1 the server picks a free display itself and prints the number on its
    // standard output, so servers started side by side do not collide.
    xvfb.start(tool("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                              QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())});
    if (!xvfb.waitForStarted(5000)) return {};
    QByteArray out;
    // The number may arrive in pieces, so read up to the newline: "12\n" becomes ":12".
    while (!out.contains('\n') && xvfb.waitForReadyRead(10000))
        out += xvfb.readAllStandardOutput();
    const QByteArray number = out.trimmed();
    return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
}

bool startWindowManager(QProcess& wm, const QProcessEnvironment& env) {
    wm.setProcessEnvironment(env);
    wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm.setStandardOutputFile(QProcess::nullDevice());
    const QString xprop = tool("xprop");
    // openbox now and then ends at once on a display that has just come up (seen with several virtual
    // displays starting together); a second start takes it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        wm.start(tool("openbox"), {});
        if (!wm.waitForStarted(5000)) return false;
        // Until it has announced itself on the root window, windows get no frame.
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && wm.state() == QProcess::Running) {
            QProcess probe;
            probe.setProcessEnvironment(env);
            probe.start(xprop, {"-root", "_NET_SUPPORTING_WM_CHECK"});
            probe.waitForFinished(5000);
            // xprop prints "window id" only when the property is set on the root window; a bare
            // root gives a "not found" style message.
            if (probe.readAllStandardOutput().contains("window id")) return true;
            QThread::msleep(50);
        }
        if (wm.state() == QProcess::Running) return false; // running but never announced itself
        qWarning("openbox ended with %d before it took the display", wm.exitCode());
    }
    return false;
}

XRun rerunOnVirtualX(const char* testName, QSize screen, bool windowManager, const QStringList& env) {
    XRun run;
    if (tool("Xvfb").isEmpty()) {
        run.skipped = QStringLiteral("Xvfb is not installed");
        return run;
    }
    if (windowManager && (tool("openbox").isEmpty() || tool("xprop").isEmpty())) {
        run.skipped = QStringLiteral("openbox or xprop is not installed");
        return run;
    }
    QProcess xvfb;
    const QString display = startXvfb(xvfb, screen);
    if (display.isEmpty()) {
        run.skipped = QStringLiteral("Xvfb did not start");
        return run;
    }
    QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
    childEnv.insert("DISPLAY", display);
    // Makes onRealX() true in the child, so a test that asks it runs its checks there instead of
    // starting yet another child.
    childEnv.insert("QT_QPA_PLATFORM", "xcb");
    // The X libraries keep caches to the end of the process; the offscreen runs check our own leaks.
    childEnv.insert("ASAN_OPTIONS", "detect_leaks=0");
    // Applied last, so a caller can override the values above. Only the first '=' splits: "A=b=c"
    // sets A to "b=c".
    for (const QString& pair : env)
        childEnv.insert(pair.section('=', 0, 0), pair.section('=', 1));
    QProcess wm;
    if (windowManager && !startWindowManager(wm, childEnv))
        run.failure = QStringLiteral("openbox did not take the display");
    if (run.failure.isEmpty()) {
        QProcess child;
        child.setProcessEnvironment(childEnv);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testName});
        // Within the time limit of the test that waits here, so a hang is reported with the child's output.
        const bool finished = child.waitForFinished(40000);
        const QString log = QString::fromLocal8Bit(child.readAll());
        // Exit code 0 is not enough: a filter that matches no test, or a test that skips itself,
        // also ends with 0. The log must therefore show one passed test and no skip.
        if (!finished)
            run.failure = QStringLiteral("the run on the virtual display did not end:\n") + log;
        else if (child.exitCode() != 0 || !log.contains("[  PASSED  ] 1 test") || log.contains("SKIPPED"))
            run.failure = log;
    }
    // The window manager goes before the server it is connected to. This also runs after a
    // failure, so neither outlives the call.
    if (windowManager) {
        wm.terminate();
        wm.waitForFinished(5000);
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return run;
}

} // namespace testsupport
