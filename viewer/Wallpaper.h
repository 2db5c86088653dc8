#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Making a bitmap file the desktop wallpaper of the running Linux desktop. Each desktop has its own
// mechanism; the tools are run with argument lists, never through a shell, so nothing in the path can
// change what is run.
namespace wallpaper {

enum class Desktop { Unknown, Gnome, Cinnamon, Mate, Kde, Xfce, Lxde, Lxqt };

// From the value of XDG_CURRENT_DESKTOP: a colon-separated list, the first name known wins ("ubuntu:GNOME"
// is GNOME, "Budgie:GNOME" too). Letter case does not matter.
Desktop desktopFrom(const QString& xdgCurrentDesktop);
QString desktopName(Desktop d);

struct Command {
    QString program;
    QStringList arguments;
    bool required = true; // a failing optional command (a key older desktops lack) is no failure
    bool operator==(const Command&) const = default;
};

// XFCE keeps one image per monitor and workspace: its properties are listed first.
Command xfceListCommand();

// The commands that set path as wallpaper. For XFCE, xfceProperties is the output of xfceListCommand, one
// property per line; every ".../last-image" of it is set (or the first monitor's when there is none).
std::vector<Command> commandsFor(Desktop d, const QString& path, const QStringList& xfceProperties = {});

// A value in GVariant text form, which gsettings parses: single quotes, backslash and quote escaped.
QString gvariantString(const QString& s);
// The script Plasma's shell runs to set every desktop's image.
QString plasmaScript(const QString& fileUri);

struct RunResult {
    bool started = false;
    int exitCode = -1;
    QString output; // standard output
    QString error;  // standard error, or why it did not start
};
using Runner = std::function<RunResult(const Command&)>;

// Runs a command with QProcess (no shell), waiting a few seconds at most.
RunResult runProcess(const Command& c);

struct Outcome {
    bool ok = false;
    QString message; // for the user
};

// Sets path as wallpaper on the desktop named by xdgCurrentDesktop, running each command through run.
// The message says what went wrong, and where the bitmap lies, when it did not work.
Outcome apply(const QString& path, const QString& xdgCurrentDesktop, const Runner& run = runProcess);

// The message when the bitmap itself could not be saved.
QString saveFailedMessage(const QString& path, const QString& reason);

} // namespace wallpaper
