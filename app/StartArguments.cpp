/*
 * Turns raw argument bytes into something to show, and carries paths between processes as lines of
 * text. Arguments are first sorted into flags, an unknown option and absolute paths; a separate
 * step looks paths up on disk and settles on one folder and perhaps one picture in it. The two
 * functions for the line format mirror each other, so a change to one needs the same change in the
 * other.
 */
#include "app/StartArguments.h"

#include "imaging/ImageServices.h"

#include "core/FsName.h"
#include "listing/FolderScan.h"

#include <QDir>

#include <sys/stat.h>

namespace startargs {

namespace {

// Options Qt takes out of the command line itself (QGuiApplication, QApplication, the X11 platform).
bool isToolkitOption(const QByteArray& arg) {
    static const QList<QByteArray> known{"platform",      "platformpluginpath",
                                         "platformtheme", "plugin",
                                         "qmljsdebugger", "qwindowgeometry",
                                         "qwindowicon",   "qwindowtitle",
                                         "reverse",       "session",
                                         "style",         "stylesheet",
                                         "widgetcount",   "display",
                                         "geometry",      "title",
                                         "icon",          "name",
                                         "visual",        "ncols",
                                         "cmap",          "im",
                                         "inputstyle",    "dialogs",
                                         "nograb",        "dograb",
                                         "sync",          "bg",
                                         "background",    "fg",
                                         "foreground",    "btn",
                                         "button",        "fn",
                                         "font"};
    // One or two dashes and a value after '=' make no difference: "-style" and "--style=x" both
    // look up "style".
    QByteArray name = arg.mid(arg.startsWith("--") ? 2 : 1);
    if (const qsizetype eq = name.indexOf('='); eq >= 0) name.truncate(eq);
    return known.contains(name);
}

} // namespace

Parsed parse(const QList<QByteArray>& args, const QString& cwd) {
    Parsed p;
    bool options = true;
    for (const QByteArray& arg : args) {
        if (options && arg == "--") {
            // Only the first "--" is swallowed; after it "-x.png" and even another "--" are taken
            // as paths.
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            p.help = true;
        } else if (options && (arg == "--version" || arg == "-v")) {
            p.version = true;
        } else if (options && arg.startsWith('-') && arg.size() > 1) {
            // The first unknown option is the one kept. A lone "-" fails the size test and goes on
            // to be a path.
            if (p.badOption.isEmpty() && !isToolkitOption(arg)) p.badOption = fsname::decode(arg);
        } else if (!arg.isEmpty()) {
            const QString path = fsname::decode(arg);
            // An absolute path ignores cwd; with cwd "/home/u", "../a//b" becomes "/home/a/b".
            p.paths << QDir::cleanPath(QDir(cwd).absoluteFilePath(path));
        }
    }
    return p;
}

QString helpText() {
    return QStringLiteral(
        "用法: veldrin [文件夹 | 图片...]\n"
        "\n"
        "  文件夹        在目录树中选中并显示该文件夹的缩略图\n"
        "  图片          显示图片所在的文件夹，并在看图窗口中打开它（多张图片时打开第一张）\n"
        "  -h, --help    显示本帮助并退出\n"
        "  -v, --version 显示版本并退出\n"
        "\n"
        "已有一个 Veldrin 在运行时，参数交给它显示。\n");
}

QString versionText() {
    return QStringLiteral("veldrin " VELDRIN_VERSION "\n");
}

// The loop goes on once a target is found, so later unusable paths are still reported.
Target resolve(const QStringList& paths) {
    Target t;
    for (const QString& given : paths) {
        const QString path = QDir::cleanPath(given);
        // stat on the lossless bytes: a name that is not valid UTF-8 is found too.
        struct stat st;
        if (::stat(fsname::encode(path).constData(), &st) != 0) {
            t.problems << QStringLiteral("找不到 %1").arg(path);
        } else if (S_ISDIR(st.st_mode)) {
            // Clean paths have no trailing slash except the root, which must not get a second one.
            if (t.folder.isEmpty())
                t.folder = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        } else if (!S_ISREG(st.st_mode) || !folderscan::isPictureName(path.section(QLatin1Char('/'), -1))) {
            // A pipe or device ends up here even if it has a picture's name.
            t.problems << QStringLiteral("%1 不是可以显示的图片（%2）")
                              .arg(path, imgsvc::formatNames(imgsvc::reading()));
        } else if (t.folder.isEmpty()) {
            // For "/a/x.png" the last slash is at 2, so left(3) gives "/a/".
            t.folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
            t.picture = path;
        }
    }
    return t;
}

// Base64 contains no newline, so a file name with one in it still makes a single line.
QByteArray openLine(const QString& path) {
    return QByteArrayLiteral("open ") + fsname::encode(path).toBase64() + '\n';
}

QString pathOfLine(const QByteArray& line) {
    // The limit covers prefix and newline too, which leaves room for a path of 6138 bytes.
    if (!line.startsWith("open ") || line.size() > kMaxLine) return {};
    // The strict decoder would reject the line's own newline, hence the trim.
    const auto decoded =
        QByteArray::fromBase64Encoding(line.mid(5).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // A relative path would depend on the receiver's working directory, and a NUL would cut the
    // name short in C calls.
    if (!decoded || decoded.decoded.isEmpty() || !decoded.decoded.startsWith('/') ||
        decoded.decoded.contains('\0'))
        return {};
    return fsname::decode(decoded.decoded);
}

} // namespace startargs
