#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the command line (or a file manager's "Open with") hands the program: folders and pictures to show.
// Window-free, so `--help` and `--version` answer without a display.
namespace startargs {

struct Parsed {
    bool help = false;
    bool version = false;
    QString badOption;  // an option we do not know; empty when none
    QStringList paths;  // absolute, clean; file names decoded losslessly (fsname)
};

// argv[1..]; relative paths are taken from `cwd`. "--" ends the options.
Parsed parse(const QList<QByteArray>& args, const QString& cwd);

QString helpText();
QString versionText();

// What to show for the paths: a folder (selected in the tree) and maybe a picture in it (opened in the viewer).
// The first path that is a folder or a picture decides; paths that are neither are reported.
struct Target {
    QString folder;     // with a trailing '/'; empty when no path was usable
    QString picture;    // absolute path of the picture to open; empty for a folder
    QStringList problems; // one line per unusable path, for the user
};
Target resolve(const QStringList& paths);

// The single-instance socket carries the paths of a second start to the running copy: one line each, the
// file name's bytes in base64. Lines over `kMaxLine` or messages over `kMaxMessage` are not taken.
constexpr int kMaxLine = 8192;
constexpr int kMaxMessage = 64 * 1024;
QByteArray openLine(const QString& path);
// The path of an "open" line; empty when the line is not one or not sound.
QString pathOfLine(const QByteArray& line);

} // namespace startargs
