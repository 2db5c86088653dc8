#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QString>
#include <QTemporaryDir>

#include <QSize>
#include <QStringList>

#include <functional>

namespace testsupport {

// A picture of w x h pixels: a colour gradient, so that scaling and JPEG coding have something to show.
QImage makePicture(int w, int h, QColor base = QColor(40, 120, 200));

// Writes a picture through Qt's writers; format is taken from the suffix. Returns the file size.
qint64 writePicture(const QString& path, int w, int h, QColor base = QColor(40, 120, 200), int quality = 90);

// A JPEG over the size from which thumbnails are stored in the catalog (padded with zeros after its end
// if needed). A write that fails is reported as a test failure.
void writeBigJpeg(const QString& path, int w, int h);

// Writes raw bytes (damaged pictures, fixtures).
void writeBytes(const QString& path, const QByteArray& bytes);

// Answers the next modal dialog or message box that appears, by calling `answer` on it. Times out silently
// after `timeoutMs`; a caller that knows the window can no longer come deletes the returned watch.
QPointer<QTimer> whenModal(std::function<void(QWidget*)> answer, int timeoutMs = 5000);

// Runs the event loop until everything posted before the call, and what that posted in turn, has been
// handled: a check that something did not happen needs the program to have gone past where it would have.
// False when that takes longer than `timeoutMs`.
bool drainEvents(int timeoutMs = 10000);

// Runs the event loop until `done` holds or `timeoutMs` passes; returns whether it held.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// Runs `check` in a child process that, when this process is root, first becomes the unprivileged user
// "nobody", so permission failures happen for root (as CI runs) too. `folder` and everything in it is handed
// to that user first and back afterwards. Returns what check returned (empty means it held), or why the
// child failed.
QString asUnprivileged(const QString& folder, const std::function<QString()>& check);

// A virtual X server with one screen of `screen` pixels; returns its display (":N"), empty when it did not
// come up.
QString startXvfb(QProcess& xvfb, QSize screen);
// openbox on the display in env's DISPLAY, waited for until it manages the display.
bool startWindowManager(QProcess& wm, const QProcessEnvironment& env);

// Checks that need a real X server run the test again in a child process on a virtual one of their own.
bool onRealX();
struct XRun {
    QString skipped;  // why the child could not be run (Xvfb or openbox missing), empty when it ran
    QString failure;  // why the child failed, empty when it passed
};
// Starts Xvfb with one screen of `screen` pixels (and openbox as window manager when asked, waited for until
// it manages the display), runs this binary for `testName` on it with `env` added, and reports the outcome.
XRun rerunOnVirtualX(const char* testName, QSize screen, bool windowManager, const QStringList& env = {});

} // namespace testsupport
