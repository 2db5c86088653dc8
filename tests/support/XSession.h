#pragma once

// The real program on a virtual X display of its own (Xvfb with openbox as window manager), driven the way a
// user drives it: keys and clicks through xdotool, screenshots through ImageMagick's import. The test process
// itself stays offscreen; only the program it starts talks to the X server.

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace xsession {

inline QString tool(const char* name) {
    return QStandardPaths::findExecutable(QLatin1String(name));
}

// The first of the tools a session needs that is not installed; empty when all are.
inline QString missingTool() {
    for (const char* name : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import", "identify"})
        if (tool(name).isEmpty()) return QLatin1String(name);
    return {};
}

struct Window {
    QString id;
    QRect frame; // the client area on the screen
    bool valid() const { return !id.isEmpty(); }
};

class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { stop(); }

    // Starts Xvfb and openbox; why says what failed.
    bool start(QSize screen, QString* why) {
        display_ = testsupport::startXvfb(xvfb_, screen);
        if (display_.isEmpty()) return fail(why, "Xvfb did not start");
        if (!testsupport::startWindowManager(wm_, env())) return fail(why, "openbox did not take over the display");
        return true;
    }

    // Starts the program with HOME and the data folder inside `home`.
    bool launch(const QString& exe, const QString& home) { return launch(app_, exe, home); }
    // Starts another copy of the program (or another X program) on the display in `p`, as launch does.
    bool launch(QProcess& p, const QString& exe, const QString& home, const QStringList& args = {}) const {
        QProcessEnvironment e = env();
        e.insert("QT_QPA_PLATFORM", "xcb");
        e.insert("HOME", home);
        e.insert("XDG_DATA_HOME", home + "/.local/share");
        e.insert("XDG_CONFIG_HOME", home + "/.config");
        e.insert("XDG_CACHE_HOME", home + "/.cache");
        // The X libraries keep caches to the end of the process; the offscreen tests check our own leaks.
        e.insert("ASAN_OPTIONS", "detect_leaks=0");
        p.setProcessEnvironment(e);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(exe, args);
        return p.waitForStarted(10000);
    }

    // Closes the program the way the desktop does (SIGTERM closes the main window) and returns its output;
    // exitCode is -1 when it crashed or had to be killed.
    QString quit(int* exitCode) {
        if (app_.state() != QProcess::NotRunning) {
            app_.terminate();
            if (!app_.waitForFinished(30000)) {
                app_.kill();
                app_.waitForFinished(5000);
                *exitCode = -1;
                return QString::fromLocal8Bit(app_.readAll());
            }
        }
        *exitCode = app_.exitStatus() == QProcess::NormalExit ? app_.exitCode() : -1;
        return QString::fromLocal8Bit(app_.readAll());
    }

    void stop() {
        for (QProcess* p : {&app_, &wm_, &xvfb_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill(), p->waitForFinished(5000);
        }
    }

    // Runs an X tool on the display and returns what it printed.
    QString run(const char* name, const QStringList& args, int timeoutMs = 15000) const {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(tool(name), args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished(2000);
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    void key(const QString& keys) const {
        run("xdotool", QStringList{"key", "--delay", "60"} + keys.split(' '));
    }
    void type(const QString& text) const { run("xdotool", {"type", "--delay", "40", text}); }
    void click(QPoint at, const QString& modifier = {}) const {
        run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
        if (!modifier.isEmpty()) run("xdotool", {"keydown", modifier});
        run("xdotool", {"click", "1"});
        if (!modifier.isEmpty()) run("xdotool", {"keyup", modifier});
    }

    // The focused top-level window with its client rectangle.
    Window active() const { return window(run("xdotool", {"getactivewindow"})); }

    // A window by its id, with its client rectangle where it is now.
    Window window(const QString& id) const {
        Window w;
        if (id.isEmpty()) return w;
        w.id = id;
        // xwininfo, not xdotool: under a reparenting window manager xdotool adds the frame to the position.
        int x = 0, y = 0, width = 0, height = 0;
        for (const QString& raw : run("xwininfo", {"-id", w.id}).split('\n')) {
            const QString line = raw.trimmed();
            const int value = line.section(':', 1).trimmed().toInt();
            if (line.startsWith("Absolute upper-left X:")) x = value;
            if (line.startsWith("Absolute upper-left Y:")) y = value;
            if (line.startsWith("Width:")) width = value;
            if (line.startsWith("Height:")) height = value;
        }
        w.frame = QRect(x, y, width, height);
        return w;
    }
    QString name(const Window& w) const { return run("xdotool", {"getwindowname", w.id}); }

    // Waits until the focused window has this title (or one that starts with it).
    Window waitActive(const QString& title, int timeoutMs = 30000) const {
        Window found;
        poll(
            [&] {
                const Window w = active();
                if (w.valid() && name(w).startsWith(title)) found = w;
                return found.valid();
            },
            timeoutMs);
        return found;
    }

    // openbox's frame around a window: left, right, top, bottom; empty when it has none.
    QList<int> frameExtents(const Window& w) const {
        const QString out = run("xprop", {"-id", w.id, "_NET_FRAME_EXTENTS"});
        QList<int> extents;
        for (const QString& part : out.section('=', 1).split(',', Qt::SkipEmptyParts))
            extents << part.trimmed().toInt();
        return extents.size() == 4 ? extents : QList<int>{};
    }

    QImage screenshot(const QString& file) const {
        run("import", {"-window", "root", file}, 30000);
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

    // Screenshots until `done` holds for one of them; returns the last.
    QImage screenshotUntil(const QString& file, const std::function<bool(const QImage&)>& done,
                           int timeoutMs = 20000) const {
        QImage shot;
        poll(
            [&] {
                shot = screenshot(file);
                return !shot.isNull() && done(shot);
            },
            timeoutMs);
        return shot;
    }

    bool appRunning() const { return app_.state() == QProcess::Running; }

    // Screenshots until the tool-bar button drawn with `icon` shows in the top strip of the main window (and
    // `more` holds); its centre on the screen, (-1, -1) when it never did. `main` follows the window manager.
    QPoint waitForToolButton(Window& main, const QString& file, const QImage& icon,
                             const std::function<bool(const QImage&)>& more = {}) const;

    // Ends the program as the desktop does and checks it went cleanly: exit code 0, no sanitizer report.
    void expectCleanExit() {
        int code = 0;
        const QString log = quit(&code);
        EXPECT_EQ(code, 0) << log.toStdString();
        EXPECT_FALSE(log.contains("AddressSanitizer") || log.contains("runtime error")) << log.toStdString();
    }

    template <typename F> static bool poll(F&& done, int timeoutMs = 20000) {
        return testsupport::waitUntil(
            [&] {
                if (done()) return true;
                QThread::msleep(100);
                return false;
            },
            timeoutMs);
    }

private:
    static bool fail(QString* why, const char* text) {
        *why = QLatin1String(text);
        return false;
    }
    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("DISPLAY", display_);
        return e;
    }

    QString display_;
    QProcess xvfb_, wm_, app_;
};

// Where `icon` is drawn inside `area` of the screenshot: the centre of the first place where every opaque
// pixel of the icon matches; (-1, -1) when there is none.
inline QPoint findIcon(const QImage& screen, const QImage& icon, QRect area) {
    const QImage argb = icon.convertToFormat(QImage::Format_ARGB32);
    QList<QPoint> opaque;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) == 255) opaque << QPoint(x, y);
    if (opaque.isEmpty()) return {-1, -1};
    const auto close = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) <= 6 && qAbs(qGreen(a) - qGreen(b)) <= 6 &&
               qAbs(qBlue(a) - qBlue(b)) <= 6;
    };
    area &= screen.rect().adjusted(0, 0, -argb.width() + 1, -argb.height() + 1);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            bool match = true;
            for (const QPoint& p : opaque)
                if (!close(screen.pixel(x + p.x(), y + p.y()), argb.pixel(p))) {
                    match = false;
                    break;
                }
            if (match) return QPoint(x + argb.width() / 2, y + argb.height() / 2);
        }
    return {-1, -1};
}

// Keeps the screenshots when VELDRIN_X11_SHOTS names a folder, for a person to look at.
inline void keepShot(const QString& file) {
    const QString folder = qEnvironmentVariable("VELDRIN_X11_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    const QString target = folder + '/' + QFileInfo(file).fileName();
    QFile::remove(target);
    QFile::copy(file, target);
}

inline QPoint Session::waitForToolButton(Window& main, const QString& file, const QImage& icon,
                                        const std::function<bool(const QImage&)>& more) const {
    QPoint button(-1, -1);
    screenshotUntil(file, [&](const QImage& shot) {
        main = window(main.id); // placed by the window manager after it first showed
        button = findIcon(shot, icon, main.frame.adjusted(0, 0, 0, -main.frame.height() + 90));
        return button.x() >= 0 && (!more || more(shot));
    });
    keepShot(file);
    return button;
}

} // namespace xsession
