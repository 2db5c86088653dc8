// The wallpaper commands each desktop gets, and how their outcome reaches the user.

#include "support/TestSupport.h"

#include "viewer/Wallpaper.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using wallpaper::Command;
using wallpaper::Desktop;

namespace {

const QString kPath = QStringLiteral("/home/user/.local/share/Veldrin/DESKTOP.BMP");
const QString kUri = QStringLiteral("file:///home/user/.local/share/Veldrin/DESKTOP.BMP");

// Builds the expected gsettings call. The value is put between plain single quotes without
// escaping, so this helper suits only values free of quotes and backslashes, such as kPath and
// kUri.
Command gset(const char* schema, const char* key, const QString& value, bool required = true) {
    return {"gsettings", {"set", schema, key, "'" + value + "'"}, required};
}

// Records the commands and answers each from a script.
struct FakeRunner {
    std::vector<Command> seen;
    // By default each command starts, exits with 0 and prints nothing; a test replaces this to
    // play a failing or talking tool.
    std::function<wallpaper::RunResult(const Command&)> answer = [](const Command&) {
        return wallpaper::RunResult{true, 0, {}, {}};
    };
    // The returned function keeps a pointer to this object, so the FakeRunner must outlive it. It
    // looks up answer at each call, and records the command before answering, so failed commands
    // are in seen too.
    wallpaper::Runner runner() {
        return [this](const Command& c) {
            seen.push_back(c);
            return answer(c);
        };
    }
};

} // namespace

TEST(Wallpaper, TheDesktopIsTakenFromXdgCurrentDesktop) {
    const struct {
        const char* value;
        // The variable is a colon-separated list. One known entry is enough, as foo:KDE shows, and
        // case does not matter, as kde shows.
        Desktop desktop;
    } cases[] = {{"GNOME", Desktop::Gnome},         {"ubuntu:GNOME", Desktop::Gnome},
                 {"Budgie:GNOME", Desktop::Gnome},  {"Unity", Desktop::Gnome},
                 {"gnome-classic:GNOME", Desktop::Gnome}, {"X-Cinnamon", Desktop::Cinnamon},
                 {"MATE", Desktop::Mate},           {"KDE", Desktop::Kde},
                 {"kde", Desktop::Kde},             {"XFCE", Desktop::Xfce},
                 {"LXDE", Desktop::Lxde},           {"LXQt", Desktop::Lxqt},
                 {"", Desktop::Unknown},            {"sway", Desktop::Unknown},
                 {"Hyprland:wlroots", Desktop::Unknown}, {"foo:KDE", Desktop::Kde}};
    for (const auto& c : cases)
        EXPECT_EQ(wallpaper::desktopFrom(QString::fromUtf8(c.value)), c.desktop) << c.value;
}

TEST(Wallpaper, CommandLinesPerDesktop) {
    // Only names that end in /last-image are to be set. The image-style entry is dropped, and so
    // is the last one, which merely contains the text; two monitors remain, hence two commands in
    // the XFCE case.
    const QStringList xfceListed{"/backdrop/screen0/monitorHDMI-1/workspace0/last-image",
                                 "/backdrop/screen0/monitorHDMI-1/workspace0/image-style",
                                 "/backdrop/screen0/monitoreDP-1/workspace0/last-image", "/last-image-not"};
    const struct {
        Desktop desktop;
        std::vector<Command> want;
    } cases[] = {
        {Desktop::Gnome,
         {gset("org.gnome.desktop.background", "picture-uri", kUri),
          gset("org.gnome.desktop.background", "picture-uri-dark", kUri, false)}},
        {Desktop::Cinnamon, {gset("org.cinnamon.desktop.background", "picture-uri", kUri)}},
        {Desktop::Mate, {gset("org.mate.background", "picture-filename", kPath)}},
        {Desktop::Xfce,
         {{"xfconf-query",
           {"-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorHDMI-1/workspace0/last-image", "-s", kPath}},
          {"xfconf-query",
           {"-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitoreDP-1/workspace0/last-image", "-s", kPath}}}},
        {Desktop::Lxde, {{"pcmanfm", {"--set-wallpaper", kPath}}}},
        {Desktop::Lxqt, {{"pcmanfm-qt", {"--set-wallpaper", kPath}}}},
        {Desktop::Unknown, {}},
    };
    // The XFCE listing is passed for every desktop, and the expected commands show that the others
    // take nothing from it.
    for (const auto& c : cases)
        EXPECT_EQ(wallpaper::commandsFor(c.desktop, kPath, xfceListed), c.want) << int(c.desktop);

    // XFCE with nothing listed yet: the first monitor's property is made.
    const std::vector<Command> fresh = wallpaper::commandsFor(Desktop::Xfce, kPath, {});
    // The size is asserted, not just expected, because the next check indexes the first element.
    ASSERT_EQ(fresh.size(), 1u);
    // For xfconf-query, -n creates a property that does not exist, and it then needs its type from
    // -t. The calls for listed properties above go without both.
    EXPECT_EQ(fresh[0].arguments,
              QStringList({"-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitor0/workspace0/last-image", "-n",
                           "-t", "string", "-s", kPath}));
    EXPECT_EQ(wallpaper::xfceListCommand(), Command({"xfconf-query", {"-c", "xfce4-desktop", "-l"}}));

    // Plasma: one D-Bus call whose script sets every desktop's image.
    const std::vector<Command> kde = wallpaper::commandsFor(Desktop::Kde, kPath);
    ASSERT_EQ(kde.size(), 1u);
    EXPECT_EQ(kde[0].program, "dbus-send");
    // The first six arguments address the call and are fixed; the seventh, at index 6, carries the
    // script.
    EXPECT_EQ(kde[0].arguments.mid(0, 6),
              QStringList({"--session", "--type=method_call", "--print-reply", "--dest=org.kde.plasmashell",
                           "/PlasmaShell", "org.kde.PlasmaShell.evaluateScript"}));
    // dbus-send wants a type in front of each value, so the whole script travels as a single
    // string argument.
    EXPECT_EQ(kde[0].arguments.value(6), "string:" + wallpaper::plasmaScript(kUri));
    EXPECT_TRUE(wallpaper::plasmaScript(kUri).contains("d.writeConfig(\"Image\", uri)"));
    // The URI enters the script once, as a variable at its start, so there is one place where it
    // has to be escaped.
    EXPECT_TRUE(wallpaper::plasmaScript(kUri).startsWith("var uri = \"" + kUri + "\";"));
}

TEST(Wallpaper, PathsWithQuotesAndSpacesStayOneArgument) {
    // One path with an apostrophe, double quotes, spaces, non-ASCII letters and a shell
    // substitution, so each layer of quoting has something to trip over.
    const QString odd = QStringLiteral("/home/o'neil/my \"pics\"/墙纸 $(rm -rf ~)/DESKTOP.BMP");
    // Inside a single-quoted GVariant string only the apostrophe needs a backslash here; double
    // quotes, spaces and the dollar sign pass unchanged. The next check shows a backslash being
    // doubled.
    EXPECT_EQ(wallpaper::gvariantString(odd), QStringLiteral("'/home/o\\'neil/my \"pics\"/墙纸 $(rm -rf ~)/DESKTOP.BMP'"));
    EXPECT_EQ(wallpaper::gvariantString(QStringLiteral("a\\b")), QStringLiteral("'a\\\\b'"));
    const std::vector<Command> mate = wallpaper::commandsFor(Desktop::Mate, odd);
    ASSERT_EQ(mate.size(), 1u);
    // The four are set, schema, key and value: the spaces in the path have not split it.
    EXPECT_EQ(mate[0].arguments.size(), 4);
    // In the Plasma script the path is a JavaScript string that cannot be closed early.
    const QString script = wallpaper::plasmaScript(QStringLiteral("file:///a\"b\\c\nd"));
    EXPECT_TRUE(script.startsWith(QStringLiteral("var uri = \"file:///a\\\"b\\\\c\\u000ad\";")));
    // The URI itself is percent-encoded.
    const std::vector<Command> gnome = wallpaper::commandsFor(Desktop::Gnome, odd);
    // Encoding comes first, quoting second. Spaces and double quotes become %20 and %22 and the
    // first Chinese letter its three UTF-8 bytes, but the apostrophe survives encoding and still
    // has to be escaped for GVariant.
    EXPECT_TRUE(gnome[0].arguments[3].startsWith("'file:///home/o\\'neil/my%20%22pics%22/%E5%A2%99")) << gnome[0].arguments[3].toStdString();
}

TEST(Wallpaper, OutcomesAndMessages) {
    {
        FakeRunner r;
        const auto out = wallpaper::apply(kPath, "ubuntu:GNOME", r.runner());
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.message, QStringLiteral("桌面墙纸设置完成！"));
        // Both the light and the dark key were set.
        EXPECT_EQ(r.seen.size(), 2u);
    }
    {
        // An older GNOME without the dark key: still done.
        FakeRunner r;
        // Argument 2 is the key name, after set and the schema. Only the dark key fails with exit
        // code 1, and as that command is not required, the outcome stays good.
        r.answer = [](const Command& c) {
            return wallpaper::RunResult{true, c.arguments.value(2) == "picture-uri-dark" ? 1 : 0, {}, "No such key"};
        };
        EXPECT_TRUE(wallpaper::apply(kPath, "GNOME", r.runner()).ok);
    }
    {
        FakeRunner r;
        const auto out = wallpaper::apply(kPath, "sway", r.runner());
        EXPECT_FALSE(out.ok);
        // With no command known for the desktop, the runner is never called; the message has to
        // tell the user where the picture is.
        EXPECT_TRUE(r.seen.empty());
        EXPECT_TRUE(out.message.contains(QStringLiteral("无法识别"))) << out.message.toStdString();
        EXPECT_TRUE(out.message.contains(kPath));
    }
    {
        // No tools installed.
        FakeRunner r;
        // A first field of false means that the program could not be started at all, unlike a
        // program that ran and returned an error code.
        r.answer = [](const Command&) { return wallpaper::RunResult{false, -1, {}, "No such file"}; };
        const auto out = wallpaper::apply(kPath, "MATE", r.runner());
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(out.message.contains("gsettings")) << out.message.toStdString();
        EXPECT_TRUE(out.message.contains(kPath));
        // On XFCE the listing command cannot start either, and that must not pass for success.
        EXPECT_FALSE(wallpaper::apply(kPath, "XFCE", r.runner()).ok);
    }
    {
        FakeRunner r;
        // The tool runs but fails with two lines of error text; the message quotes only the first
        // of them.
        r.answer = [](const Command&) { return wallpaper::RunResult{true, 1, {}, "Error: no plasmashell\nmore"}; };
        const auto out = wallpaper::apply(kPath, "KDE", r.runner());
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(out.message.contains(QStringLiteral("dbus-send 设置墙纸失败（Error: no plasmashell）")))
            << out.message.toStdString();
    }
    {
        // XFCE: the listing decides which properties are set.
        FakeRunner r;
        // Only the listing call, known by its -l, gets output; the set call that follows gets an
        // empty success.
        r.answer = [](const Command& c) {
            wallpaper::RunResult res{true, 0, {}, {}};
            if (c.arguments.contains("-l")) res.output = "/backdrop/screen0/monitorVGA-1/workspace1/last-image\n";
            return res;
        };
        EXPECT_TRUE(wallpaper::apply(kPath, "XFCE", r.runner()).ok);
        // The listing runs first, then one set call for the single property found. Its name must
        // arrive without the line break that ended it in the output.
        ASSERT_EQ(r.seen.size(), 2u);
        EXPECT_EQ(r.seen[1].arguments.value(3), "/backdrop/screen0/monitorVGA-1/workspace1/last-image");
    }
}

TEST(Wallpaper, ToolsRunWithoutAShell) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A stand-in gsettings that writes each argument on a line of its own.
    const QString log = dir.filePath("args.txt");
    const QString tool = dir.filePath("gsettings");
    testsupport::writeBytes(tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.toUtf8() +
                                      "'; done\nexit 0\n");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", dir.path().toUtf8() + ":" + oldPath);
    const QString odd = dir.filePath("a b'$(touch pwned)/DESKTOP.BMP");
    // No runner is passed, so this call starts a real process.
    const auto out = wallpaper::apply(odd, "MATE");
    // Put back before the checks, because a failing ASSERT leaves the test at once and would let
    // the changed PATH leak into later tests.
    qputenv("PATH", oldPath);
    EXPECT_TRUE(out.ok) << out.message.toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Four lines exactly: the value reaches the tool as one argument, its GVariant quoting intact.
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              "set\norg.mate.background\npicture-filename\n" + wallpaper::gvariantString(odd) + "\n");
    // A shell that expanded the path would have run touch and left this file in the working
    // directory.
    EXPECT_FALSE(QFile::exists("pwned"));

    // A tool that is not there.
    const auto missing = wallpaper::runProcess({"veldrin-no-such-tool", {"x"}});
    // A missing program is reported through started, not as an exit code.
    EXPECT_FALSE(missing.started);
}
