/*
 * Sets a saved picture as the desktop wallpaper by running the command-line tool that belongs to
 * the current desktop. apply() recognises the desktop from the XDG_CURRENT_DESKTOP style text, has
 * commandsFor() build the command lines and passes them one by one to the given runner, for which
 * runProcess() is the blocking implementation here. XFCE needs an extra query first, whose output
 * decides which properties are written. The picture must already be at the path, since failure
 * messages tell the user it was saved there.
 */
#include "Wallpaper.h"

#include <QProcess>
#include <QUrl>

namespace wallpaper {

namespace {

// Applies to starting and to finishing separately, so with the last second after a kill one tool
// can block the caller for about 21 s.
constexpr int kToolTimeoutMs = 10000;

QString fileUri(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString jsString(const QString& s) {
    QString out = QStringLiteral("\"");
    for (const QChar ch : s) {
        if (ch == u'"' || ch == u'\\')
            out += u'\\', out += ch;
        else if (ch.unicode() < 0x20 || ch.unicode() == 0x2028 || ch.unicode() == 0x2029)
            out += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out + u'"';
}

// gsettings parses the value as GVariant text, hence the quoting. Arguments go to the tool as a
// list without a shell, so no shell quoting is needed.
Command gsettings(const QString& schema, const QString& key, const QString& value, bool required = true) {
    return {QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, gvariantString(value)}, required};
}

QString savedWhere(const QString& path) {
    return QStringLiteral("墙纸图片已保存为：\n") + path;
}

QString firstLine(const QString& text) {
    // Trimmed first, so that leading blank lines in a tool's output do not give an empty result.
    const QString t = text.trimmed();
    return t.left(t.indexOf(u'\n') < 0 ? t.size() : t.indexOf(u'\n')).left(200);
}

} // namespace

Desktop desktopFrom(const QString& xdgCurrentDesktop) {
    // The value is a colon-separated list and the first recognised entry decides: "foo:KDE" gives
    // Kde. Entries are upper-cased, so the names compared with must be in capitals.
    for (const QString& part : xdgCurrentDesktop.split(u':', Qt::SkipEmptyParts)) {
        const QString n = part.trimmed().toUpper();
        if (n == QLatin1String("GNOME") || n == QLatin1String("GNOME-CLASSIC") || n == QLatin1String("UNITY") ||
            n == QLatin1String("BUDGIE") || n == QLatin1String("PANTHEON") || n == QLatin1String("UBUNTU"))
            return Desktop::Gnome;
        if (n == QLatin1String("X-CINNAMON") || n == QLatin1String("CINNAMON")) return Desktop::Cinnamon;
        if (n == QLatin1String("MATE")) return Desktop::Mate;
        if (n == QLatin1String("KDE")) return Desktop::Kde;
        if (n == QLatin1String("XFCE")) return Desktop::Xfce;
        if (n == QLatin1String("LXDE")) return Desktop::Lxde;
        if (n == QLatin1String("LXQT")) return Desktop::Lxqt;
    }
    return Desktop::Unknown;
}

QString desktopName(Desktop d) {
    switch (d) {
    case Desktop::Gnome:
        return QStringLiteral("GNOME");
    case Desktop::Cinnamon:
        return QStringLiteral("Cinnamon");
    case Desktop::Mate:
        return QStringLiteral("MATE");
    case Desktop::Kde:
        return QStringLiteral("KDE Plasma");
    case Desktop::Xfce:
        return QStringLiteral("XFCE");
    case Desktop::Lxde:
        return QStringLiteral("LXDE");
    case Desktop::Lxqt:
        return QStringLiteral("LXQt");
    case Desktop::Unknown:
        break;
    }
    return QString();
}

QString gvariantString(const QString& s) {
    QString escaped = s;
    // Backslashes go first; the other way round, those just added before quotes would be doubled.
    // The text it's becomes 'it\'s'.
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("'"), QLatin1String("\\'"));
    return u'\'' + escaped + u'\'';
}

// Sets the picture on every Plasma desktop. The config group has to be chosen before writeConfig,
// which writes into the current group. The URI must stay the last argument filled in: a further
// arg() call could take its %20 for a place marker.
QString plasmaScript(const QString& uri) {
    return QStringLiteral("var uri = %1;\n"
                          "var all = desktops();\n"
                          "for (var i = 0; i < all.length; ++i) {\n"
                          "    var d = all[i];\n"
                          "    d.wallpaperPlugin = \"org.kde.image\";\n"
                          "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
                          "    d.writeConfig(\"Image\", uri);\n"
                          "}\n")
        .arg(jsString(uri));
}

// Lists the channel's property names, one per line; apply() splits the output and hands it to
// commandsFor().
Command xfceListCommand() {
    return {QStringLiteral("xfconf-query"), {QStringLiteral("-c"), QStringLiteral("xfce4-desktop"), QStringLiteral("-l")}};
}

// Only builds command lines and runs nothing. xfceProperties matters for XFCE alone.
std::vector<Command> commandsFor(Desktop d, const QString& path, const QStringList& xfceProperties) {
    switch (d) {
    case Desktop::Gnome: {
        const QString bg = QStringLiteral("org.gnome.desktop.background");
        // GNOME before 42 has no dark-style key: its failure does not count.
        return {gsettings(bg, QStringLiteral("picture-uri"), fileUri(path)),
                gsettings(bg, QStringLiteral("picture-uri-dark"), fileUri(path), false)};
    }
    case Desktop::Cinnamon:
        // Cinnamon reads its own schema, not GNOME's.
        return {gsettings(QStringLiteral("org.cinnamon.desktop.background"), QStringLiteral("picture-uri"), fileUri(path))};
    case Desktop::Mate:
        // This key takes a plain path, unlike the URI keys above.
        return {gsettings(QStringLiteral("org.mate.background"), QStringLiteral("picture-filename"), path)};
    case Desktop::Kde:
        // With --print-reply dbus-send waits for the answer, so a failed call shows in the exit
        // code. The "string:" prefix is the argument's type, and the rest is passed as the script.
        return {{QStringLiteral("dbus-send"),
                 {QStringLiteral("--session"), QStringLiteral("--type=method_call"), QStringLiteral("--print-reply"),
                  QStringLiteral("--dest=org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
                  QStringLiteral("org.kde.PlasmaShell.evaluateScript"),
                  QStringLiteral("string:") + plasmaScript(fileUri(path))}}};
    case Desktop::Xfce: {
        std::vector<Command> out;
        const QStringList base{QStringLiteral("-c"), QStringLiteral("xfce4-desktop"), QStringLiteral("-p")};
        for (const QString& line : xfceProperties) {
            const QString p = line.trimmed();
            // Keeps one entry per monitor and workspace, such as
            // /backdrop/screen0/monitor0/workspace0/last-image, and drops other properties and any
            // text that is not a property path.
            if (p.startsWith(u'/') && p.endsWith(QLatin1String("/last-image")))
                out.push_back({QStringLiteral("xfconf-query"), base + QStringList{p, QStringLiteral("-s"), path}});
        }
        // Nothing listed yet: -n creates the property, which needs its type from -t, as
        // xfconf-query does not set a missing property otherwise.
        if (out.empty())
            out.push_back({QStringLiteral("xfconf-query"),
                           base + QStringList{QStringLiteral("/backdrop/screen0/monitor0/workspace0/last-image"),
                                              QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("string"),
                                              QStringLiteral("-s"), path}});
        return out;
    }
    case Desktop::Lxde:
        return {{QStringLiteral("pcmanfm"), {QStringLiteral("--set-wallpaper"), path}}};
    case Desktop::Lxqt:
        return {{QStringLiteral("pcmanfm-qt"), {QStringLiteral("--set-wallpaper"), path}}};
    case Desktop::Unknown:
        break;
    }
    return {};
}

RunResult runProcess(const Command& c) {
    QProcess p;
    p.setProgram(c.program);
    p.setArguments(c.arguments);
    // A tool that reads its input gets end of file at once instead of waiting.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    RunResult r;
    if (!p.waitForStarted(kToolTimeoutMs)) {
        r.error = p.errorString();
        return r;
    }
    r.started = true;
    if (!p.waitForFinished(kToolTimeoutMs)) {
        p.kill();
        // Lets the killed process end before the QProcess object is destroyed.
        p.waitForFinished(1000);
        r.error = QStringLiteral("超时");
        return r;
    }
    // The exit code means nothing after a crash, so -1 stands in and apply() counts it as a
    // failure.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.error = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

Outcome apply(const QString& path, const QString& xdgCurrentDesktop, const Runner& run) {
    const Desktop d = desktopFrom(xdgCurrentDesktop);
    // Has to be caught here: an unknown desktop has no commands, so the loop below would run
    // nothing and report success.
    if (d == Desktop::Unknown)
        return {false, QStringLiteral("无法识别当前的桌面环境，墙纸未设置。") + savedWhere(path)};
    QStringList xfceProperties;
    if (d == Desktop::Xfce) {
        // Only a failure to start ends the attempt. If the query runs but lists nothing,
        // commandsFor() falls back to creating the property.
        const RunResult listed = run(xfceListCommand());
        if (!listed.started)
            return {false, QStringLiteral("无法运行 xfconf-query，墙纸未设置。") + savedWhere(path)};
        xfceProperties = listed.output.split(u'\n', Qt::SkipEmptyParts);
    }
    // Commands run in order and the first required one that fails ends the loop; what earlier ones
    // set stays set. Optional ones are run too, but their result is ignored.
    for (const Command& c : commandsFor(d, path, xfceProperties)) {
        const RunResult r = run(c);
        if (!c.required) continue;
        if (!r.started)
            return {false, QStringLiteral("无法运行 %1（%2），墙纸未设置。").arg(c.program, desktopName(d)) + savedWhere(path)};
        if (r.exitCode != 0) {
            const QString why = firstLine(r.error);
            // Both values go into a single arg() call, so a percent sign in the tool's message is
            // not taken for a place marker. The brackets are left out when the tool gave no
            // message.
            return {false, QStringLiteral("%1 设置墙纸失败%2。").arg(c.program, why.isEmpty() ? QString() : QStringLiteral("（") + why + QStringLiteral("）")) +
                               savedWhere(path)};
        }
    }
    return {true, QStringLiteral("桌面墙纸设置完成！")};
}

QString saveFailedMessage(const QString& path, const QString& reason) {
    return QStringLiteral("墙纸图片无法保存（%1）：\n%2").arg(reason, path);
}

} // namespace wallpaper
