/*
 * Exercises IniFile as an editor that keeps every byte it was not asked to change. Most tests load
 * prepared bytes from a temporary folder, call writeString, and compare content() or the saved
 * file with the exact bytes expected. save takes no path and writes to the one given to load, so
 * load comes first. The failure tests check that a path which could not be loaded is not
 * overwritten by a later save, and that a failed save leaves the old file as it was.
 */
#include "core/IniFile.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Bytes of a literal that may hold NULs.
template <size_t N> QByteArray bytes(const char (&s)[N]) {
    // N includes the literal's closing NUL, hence N - 1. The explicit length keeps embedded NULs,
    // at which a conversion from const char* would stop.
    return QByteArray(s, N - 1);
}

// A file that cannot be opened gives the same empty result as an empty one, so comparing with
// empty bytes does not prove that the file exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Write {
    const char* section;
    const char* key;
    const char* value;
};

// googletest builds a new fixture object for each test, so each starts with its own empty folder,
// which is removed when the object is destroyed.
class IniFileTest : public testing::Test {
protected:
    QString file(const QString& name = QStringLiteral("Veldrin.INI")) const { return dir.filePath(name); }

    // Overwrites the fixture's default file and returns an IniFile bound to that path, ready for
    // save. It uses EXPECT because ASSERT macros need a function that returns void.
    IniFile loaded(const QByteArray& bytes) {
        testsupport::writeBytes(file(), bytes);
        IniFile ini;
        QString error;
        EXPECT_TRUE(ini.load(file(), &error)) << error.toStdString();
        return ini;
    }

    // Hidden and system entries are listed too, so a temporary file left behind under a dot name
    // would show up.
    QStringList entriesIn(const QString& path) const {
        return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
};

struct ReadCase {
    QByteArray file;
    const char* section;
    const char* key;
    bool found;
    QString value;
};

// The cases pin the lookup rules: section and key ignore case, blanks around keys and values are
// dropped, the first of duplicate keys wins, and only the first "=" splits a line, so "k=a = b"
// reads as "a = b".
TEST_F(IniFileTest, ReadsWithProfileRules) {
    const ReadCase cases[] = {
        {"[system]\n  tsys_skin =  3  \n", "SYSTEM", "TSYS_SKIN", true, "3"},
        {"[A]\nk=1\nk=2\n", "A", "k", true, "1"},
        {"[A]\nx=1\n[a]\nk=2\n", "A", "k", false, ""}, // only the first section of a name counts
        {"[B]\nk=1\n", "A", "k", false, ""},
        {"k=1\n[A]\n", "A", "k", false, ""},
        {"[A]\n;k=1\n#k=2\n", "A", "k", false, ""},
        {"[A]\nk\n", "A", "k", false, ""},
        {"[A]\nk=a = b\n", "A", "k", true, "a = b"},
        {"[A]\nk=\n", "A", "k", true, ""},
        {"[A]\r\nk=v\r\n", "A", "k", true, "v"},
        {"\xEF\xBB\xBF[A]\nk=v", "A", "k", true, "v"},
        {"  [ A ] trailing\n\tk\t=\tv\t\n", "A", "k", true, "v"},
        {"[A\nk=1\n", "A", "k", false, ""},
        {"[A]\n[B\nk=1\n", "A", "k", true, "1"}, // a broken header does not end the section
        {"[A]\nk=图片 文件夹\n", "A", "k", true, QStringLiteral("图片 文件夹")},
        {bytes("[A]\nk=a\0b\n"), "A", "k", true, QString::fromUtf8("a\0b", 3)},
        {"", "A", "k", false, ""},
    };
    for (const auto& c : cases) {
        IniFile ini = loaded(c.file);
        // Starts as the opposite of the expected answer, so the check below fails if readString
        // leaves the flag untouched.
        bool found = !c.found;
        EXPECT_EQ(ini.readString(c.section, c.key, &found), c.value) << c.file.toStdString();
        EXPECT_EQ(found, c.found) << c.file.toStdString();
    }
}

struct WriteCase {
    QByteArray before;
    std::vector<Write> writes;
    QByteArray after;
};

// The cases pin where and how lines change. A changed entry loses its padding but keeps the file's
// spelling of the key, so writing k over "  K = old " gives "K=new", while writing the value
// already held leaves " k = 1 " as it is. A new key goes ahead of the blank lines and comments
// that end its section, a missing section goes at the end of the file, and added lines take \r\n
// where the file uses it.
TEST_F(IniFileTest, WritesWhatKeyByKeyProfileWritesLeave) {
    const WriteCase cases[] = {
        {"", {{"A", "k", "1"}}, "[A]\nk=1\n"},
        {"", {{"A", "k", "1"}, {"B", "j", "2"}, {"A", "m", "3"}}, "[A]\nk=1\nm=3\n[B]\nj=2\n"},
        {"; c\n[A]\n  K = old \nz=9\n", {{"A", "k", "new"}}, "; c\n[A]\nK=new\nz=9\n"},
        {"[A]\n k = 1 \n", {{"A", "K", "1"}}, "[A]\n k = 1 \n"},
        {"[A]\nx=1\n\n; next\n[B]\ny=2\n", {{"A", "k", "v"}}, "[A]\nx=1\nk=v\n\n; next\n[B]\ny=2\n"},
        {"[A]\nx=1", {{"B", "k", "v"}}, "[A]\nx=1\n[B]\nk=v\n"},
        {"[A]\nx=1", {{"A", "k", "v"}}, "[A]\nx=1\nk=v\n"},
        {"[A]\r\nx=1\r\n", {{"A", "k", "v"}, {"B", "y", "2"}}, "[A]\r\nx=1\r\nk=v\r\n[B]\r\ny=2\r\n"},
        {"[A]\n", {{"A", "k", "v"}}, "[A]\nk=v\n"},
        {"[sYsTeM]\n", {{"SYSTEM", "K", "1"}}, "[sYsTeM]\nK=1\n"},
        {"[A]\nk=1\nk=2\n", {{"A", "k", "3"}}, "[A]\nk=3\nk=2\n"},
        {"[A]\n[A]\nk=1\n", {{"A", "k", "2"}}, "[A]\nk=2\n[A]\nk=1\n"},
        {"\xEF\xBB\xBF[A]\r\n", {{"A", "k", "v"}}, "\xEF\xBB\xBF[A]\r\nk=v\r\n"},
        {"top\n[A]\nodd line\n", {{"A", "k", "v"}}, "top\n[A]\nodd line\nk=v\n"},
        {"[A]\nk=1\n", {{"A", "k", "文件夹"}}, "[A]\nk=文件夹\n"},
        {bytes("\0\xff\xfe junk\n[A]\n\x01=\x02\nk=1\n"),
         {{"A", "k", "2"}},
         bytes("\0\xff\xfe junk\n[A]\n\x01=\x02\nk=2\n")},
    };
    for (const auto& c : cases) {
        IniFile ini = loaded(c.before);
        for (const Write& w : c.writes)
            EXPECT_TRUE(ini.writeString(QString::fromUtf8(w.section), QString::fromUtf8(w.key),
                                        QString::fromUtf8(w.value)));
        // Memory is compared before the disk, which tells a wrong edit from a wrong save.
        EXPECT_EQ(ini.content(), c.after) << c.before.toStdString();
        QString error;
        ASSERT_TRUE(ini.save(&error)) << error.toStdString();
        EXPECT_EQ(readAll(file()), c.after);
    }
}

TEST_F(IniFileTest, WritesAnywhereKeepLookupsAsTheFileReadAfreshGivesThem) {
    // Lines added in one section move every line after it; each lookup must still find what a fresh read of
    // the same bytes finds.
    IniFile ini = loaded("; top\n[A]\nk=1\n\n; into B\n[B]\ny=2\nodd\n[a]\nk=dup\n[C]\nz=3\n# end\n");
    const QStringList sections = {"A", "b", "C", "D", "e"};
    const QStringList keys = {"k", "K", "m", "y", "z", "new"};
    // The fixed seed makes each run perform the same writes, so a failing step number can be
    // reproduced.
    std::mt19937 random(7);
    for (int step = 0; step < 300; ++step) {
        const QString section = sections[int(random() % sections.size())];
        const QString key = keys[int(random() % keys.size())];
        ASSERT_TRUE(ini.writeString(section, key, QString::number(step)));
        // A fresh load is compared at every tenth step and at the last one, 299, which the modulo
        // test alone would skip.
        if (step % 10 != 0 && step != 299) continue;
        testsupport::writeBytes(file("fresh.ini"), ini.content());
        IniFile fresh;
        ASSERT_TRUE(fresh.load(file("fresh.ini")));
        // "a" and "c" are only read, never written under that spelling, so they check that lookups
        // ignore case after lines have moved.
        for (const QString& s : sections + QStringList{"a", "c"})
            for (const QString& k : keys) {
                bool found = false, freshFound = false;
                const QString value = ini.readString(s, k, &found);
                EXPECT_EQ(value, fresh.readString(s, k, &freshFound))
                    << step << " " << s.toStdString() << " " << k.toStdString();
                EXPECT_EQ(found, freshFound) << step << " " << s.toStdString() << " " << k.toStdString();
            }
    }
    // The last value written to each key is what is read, and the lines around them stayed.
    EXPECT_EQ(ini.readString("A", "K"), ini.readString("a", "k"));
    const QByteArray text = ini.content();
    // The pieces stop where written values begin. The second starts with the line end before the
    // blank line, so keys added to A must stand above that gap; the fourth shows that the second
    // [a] section receives no writes.
    for (const char* kept :
         {"; top\n[A]\nk=", "\n\n; into B\n[B]\n", "odd\n", "[a]\nk=dup\n[C]\n", "# end\n"})
        EXPECT_TRUE(text.contains(kept)) << kept;
}

TEST_F(IniFileTest, RefusesValuesThatWouldSplitIntoLines) {
    IniFile ini = loaded("[A]\nk=1\n");
    // Written as is, this value would end the line and open a second [A] section. A lone carriage
    // return and a line break in the section name are refused as well.
    EXPECT_FALSE(ini.writeString("A", "k", "x\n[A]\nk=injected"));
    EXPECT_FALSE(ini.writeString("A", "k", "x\ry"));
    EXPECT_FALSE(ini.writeString("A\n", "k", "1"));
    EXPECT_EQ(ini.content(), QByteArray("[A]\nk=1\n"));
}

// A key starting with ; or # would read back as a comment and one starting with [ as a header,
// while outer spaces are trimmed on reading and so never match. If accepted, each such write would
// miss the earlier line and add another. "B " also checks that no new section header is left
// behind.
TEST_F(IniFileTest, NamesThatCouldNeverBeReadBackAreRefusedAndAddNothing) {
    IniFile ini = loaded("[A]\nk=1\n");
    for (const auto& [section, key] : std::initializer_list<std::pair<const char*, const char*>>{{"A", ";k"},
                                                                                                 {"A", "#k"},
                                                                                                 {"A", "[k"},
                                                                                                 {"A", " k"},
                                                                                                 {"A", "k "},
                                                                                                 {" A", "k"},
                                                                                                 {"A ", "k"},
                                                                                                 {"B ", "k"}})
        EXPECT_FALSE(ini.writeString(section, key, "2")) << section << "|" << key;
    EXPECT_EQ(ini.content(), QByteArray("[A]\nk=1\n"));
    // Saved and read again, as a second session would: still one line, and what it says.
    ASSERT_TRUE(ini.save());
    IniFile again = loaded(readAll(file()));
    EXPECT_TRUE(again.writeString("A", "k", "1"));
    EXPECT_EQ(again.content(), QByteArray("[A]\nk=1\n"));
}

TEST_F(IniFileTest, MissingFileIsEmptyAndSaveCreatesIt) {
    IniFile ini;
    QString error;
    // A missing file loads successfully as empty, unlike a path that exists but cannot be read,
    // and that is what allows the later save to create it.
    ASSERT_TRUE(ini.load(file(), &error));
    EXPECT_TRUE(error.isEmpty());
    bool found = true;
    EXPECT_TRUE(ini.readString("A", "k", &found).isEmpty());
    EXPECT_FALSE(found);
    // Neither loading nor reading may create the file; only save does.
    EXPECT_FALSE(QFileInfo::exists(file()));
    ini.writeString("A", "k", "1");
    ASSERT_TRUE(ini.save(&error)) << error.toStdString();
    EXPECT_EQ(readAll(file()), QByteArray("[A]\nk=1\n"));
}

TEST_F(IniFileTest, RandomBinaryBytesSurviveAndKeysStillWork) {
    std::mt19937 rng(20240611);
    const char alphabet[] = {'[', ']', '=', '\n', '\r', ';', ' ', '\0', 'A', 'k', '\xff', '\xc3'};
    QByteArray garbage;
    for (int i = 0; i < 200000; ++i) {
        const unsigned r = rng();
        // The low bit of r picks the source: about half the bytes come from characters that matter
        // to the parser, the rest are arbitrary.
        garbage += (r & 1) ? alphabet[(r >> 1) % sizeof alphabet] : char(r >> 8);
    }
    garbage += '\n';
    IniFile ini = loaded(garbage);
    EXPECT_EQ(ini.content(), garbage);
    ASSERT_TRUE(ini.writeString("SYSTEM", "TSYS_SKIN", "2"));
    ASSERT_TRUE(ini.writeString("PICLIST", "TI_PATH", "/home/图片"));
    QString error;
    ASSERT_TRUE(ini.save(&error)) << error.toStdString();

    const QByteArray saved = readAll(file());
    // Both sections are new, so they are appended and all the old bytes must still stand in front
    // of them.
    EXPECT_TRUE(saved.startsWith(garbage));
    IniFile again;
    ASSERT_TRUE(again.load(file()));
    EXPECT_EQ(again.readString("SYSTEM", "TSYS_SKIN"), "2");
    EXPECT_EQ(again.readString("PICLIST", "TI_PATH"), QStringLiteral("/home/图片"));
}

TEST_F(IniFileTest, HandlesLinesOfMegabytes) {
    const QByteArray longName(3 << 20, 'n');
    const QByteArray longValue(3 << 20, 'v');
    // The first line is 4 MiB of text before any section, followed by a 3 MiB key and a 3 MiB
    // value, so the small entry k is found only after passing all of them.
    const QByteArray before =
        QByteArray(4 << 20, 'x') + "\n[A]\n" + longName + "=1\nbig=" + longValue + "\nk=1\n";
    IniFile ini = loaded(before);
    EXPECT_EQ(ini.readString("A", "k"), "1");
    EXPECT_EQ(ini.readString("A", "big").size(), longValue.size());
    ASSERT_TRUE(ini.writeString("A", "k", "2"));
    QByteArray expected = before;
    // Removes the final "1\n" and leaves "k=", to which the new value is added.
    expected.chop(2);
    expected += "2\n";
    EXPECT_EQ(ini.content(), expected);
}

TEST_F(IniFileTest, SaveThroughASymbolicLinkUpdatesItsTarget) {
    testsupport::writeBytes(file("real.ini"), "[A]\nk=1\n");
    ASSERT_TRUE(QFile::link(file("real.ini"), file()));
    IniFile ini;
    ASSERT_TRUE(ini.load(file()));
    ini.writeString("A", "k", "2");
    ASSERT_TRUE(ini.save());
    // A save that renamed a new file over this path would turn the link into a plain file and
    // leave real.ini with the old value.
    EXPECT_TRUE(QFileInfo(file()).isSymLink());
    EXPECT_EQ(readAll(file("real.ini")), QByteArray("[A]\nk=2\n"));
}

TEST_F(IniFileTest, UnreadablePathReportsTheFileAndIsNeverReplaced) {
    // A folder exists but cannot be read as a file, so load must fail instead of treating it as
    // missing and empty.
    const QString folder = file("folder.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    IniFile ini;
    QString error;
    EXPECT_FALSE(ini.load(folder, &error));
    // Load errors begin with the path and a full-width colon; the other failure tests look for the
    // same prefix.
    EXPECT_TRUE(error.startsWith(folder + "：")) << error.toStdString();

    error.clear();
    // The entry is set in memory although loading failed, so the refusal below has to come from
    // save.
    ini.writeString("A", "k", "1");
    EXPECT_FALSE(ini.save(&error));
    EXPECT_TRUE(error.contains(folder)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(IniFileTest, OversizedFileIsNotLoadedNorReplaced) {
    QFile big(file());
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(IniFile::MaxFileSize + 1)); // sparse, so cheap
    big.close();
    IniFile ini;
    QString error;
    EXPECT_FALSE(ini.load(file(), &error));
    EXPECT_TRUE(error.startsWith(file() + "：")) << error.toStdString();
    // Nothing was loaded, so a save here would replace the user's large file with almost nothing.
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(QFileInfo(file()).size(), IniFile::MaxFileSize + 1);
}

TEST_F(IniFileTest, SaveOntoAFolderFailsNamingTheFile) {
    // Loaded while the path was free; a folder appeared there since.
    IniFile ini;
    // This load succeeds because a missing file counts as empty, so the failure checked below is
    // that of save itself.
    ASSERT_TRUE(ini.load(file()));
    ini.writeString("A", "k", "1");
    ASSERT_TRUE(QDir().mkdir(file()));
    QString error;
    EXPECT_FALSE(ini.save(&error));
    EXPECT_TRUE(error.startsWith(file() + "：")) << error.toStdString();
    EXPECT_TRUE(QFileInfo(file()).isDir());
}

TEST_F(IniFileTest, SaveUnderAFileFailsNamingTheFile) {
    testsupport::writeBytes(file("plain"), "x");
    const QString path = file("plain") + "/Veldrin.INI";
    IniFile ini;
    // The parent of this path is a plain file, yet load treats the path as missing and succeeds;
    // only save reports the problem.
    ASSERT_TRUE(ini.load(path));
    ini.writeString("A", "k", "1");
    QString error;
    EXPECT_FALSE(ini.save(&error));
    EXPECT_TRUE(error.startsWith(path + "：")) << error.toStdString();
}

TEST_F(IniFileTest, SaveIntoReadOnlyFolderLeavesOldFile) {
    const QByteArray old = "[A]\nk=old\n";
    testsupport::writeBytes(file(), old);
    // Root is not bound by permission bits, so the body runs through asUnprivileged. It reports
    // its outcome as a string, empty on success, which is checked outside.
    const QString failure = testsupport::asUnprivileged(dir.path(), [&]() -> QString {
        IniFile ini;
        if (!ini.load(file())) return "cannot load";
        ini.writeString("A", "k", "new");
        // Creating or renaming an entry needs write permission on the folder, so this blocks a
        // save that works through a new file. It comes after load, which only has to read.
        if (!QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner)) return "chmod failed";
        QString error;
        const bool saved = ini.save(&error);
        // Restored before the results are looked at, so each return below leaves a folder that can
        // be cleaned up.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (saved) return "saved into a read-only folder";
        if (!error.startsWith(file() + "：")) return "the error does not name the file: " + error;
        return {};
    });
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(readAll(file()), old);
}

TEST_F(IniFileTest, FileWithoutReadPermissionIsNeverReplaced) {
    const QByteArray old = "[A]\nk=old\n";
    testsupport::writeBytes(file(), old);
    // Writing stays allowed and only reading is denied, so a save that tested nothing but write
    // access would replace contents it never saw.
    ASSERT_TRUE(QFile::setPermissions(file(), QFile::WriteOwner));
    const QString failure = testsupport::asUnprivileged(dir.path(), [&]() -> QString {
        IniFile ini;
        QString error;
        if (ini.load(file(), &error)) return "read a file without read permission";
        if (!error.startsWith(file() + "：")) return "the error does not name the file: " + error;
        ini.writeString("A", "k", "new");
        if (ini.save()) return "replaced a file it could not read";
        return {};
    });
    // Without read permission, readAll below would return empty bytes for an ordinary user and the
    // comparison would fail.
    QFile::setPermissions(file(), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(readAll(file()), old);
}

// A device that fails half way: the file size limit makes the write itself fail, even for root.
TEST_F(IniFileTest, FailedWriteLeavesOldFileAndNoLeftovers) {
    const QByteArray old = "[A]\nk=old\n";
    IniFile ini = loaded(old);
    // 8192 characters are well above the 1024-byte limit set below, so the write cannot complete.
    ini.writeString("A", "k", QString(8192, QLatin1Char('n')));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered; a process may raise that again up to its hard limit without
    // privileges.
    small.rlim_cur = 1024;
    // By default SIGXFSZ ends the process. When it is ignored, the write fails with an error that
    // save can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool ok = ini.save(&error);
    // The limit covers the whole process, including test output sent to a file, so it is lifted
    // before any check can print.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.startsWith(file() + "：")) << error.toStdString();
    EXPECT_EQ(readAll(file()), old);
    EXPECT_EQ(entriesIn(dir.path()), QStringList{"Veldrin.INI"});
}

} // namespace

TEST(IniFileLinks, ALinkToItselfIsNeitherReadNorReplaced) {
    QTemporaryDir dir;
    const QString loop = dir.filePath("loop.ini");
    // The relative target is resolved in the link's own folder, so the link leads back to itself.
    // A plain existence test follows links and fails here, which must not pass for a missing file
    // that save may create.
    ASSERT_EQ(::symlink("loop.ini", QFile::encodeName(loop).constData()), 0);
    IniFile looped;
    QString error;
    EXPECT_FALSE(looped.load(loop, &error));
    EXPECT_TRUE(error.startsWith(loop + "：")) << error.toStdString();
    looped.writeString("A", "k", "3");
    EXPECT_FALSE(looped.save());
    EXPECT_TRUE(QFileInfo(loop).isSymLink());
}

TEST(IniFileRuns, MillionsOfEmptyLinesCostOneRecordAndStayByteForByte) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.ini");
    // Two million bytes of blank lines; with one record per line this run alone would need a
    // million records.
    const QByteArray blanks = QByteArray("\r\n").repeated(1000000);
    const QByteArray others = QByteArray("no entry here\n").repeated(100000);
    const QByteArray original = "[A]\r\nk=1\r\n" + blanks + "; note\r\n  \n" + others + "[B]\nm=2\n" + blanks;
    testsupport::writeBytes(path, original);
    IniFile ini;
    ASSERT_TRUE(ini.load(path));
    // [A], k=1, the run of blanks and the comment, the run of other text, [B], m=2, the last blanks.
    EXPECT_EQ(ini.heldLines(), 7);
    EXPECT_EQ(ini.content(), original);
    EXPECT_EQ(ini.readString("b", "M"), "2");
    EXPECT_EQ(ini.readString("A", "k"), "1");
    // A new key goes after the last entry or other text of its section, as with one record per line.
    ASSERT_TRUE(ini.writeString("A", "n", "3"));
    ASSERT_TRUE(ini.writeString("B", "o", "4"));
    // n follows the long run of other text and o comes before the closing blanks. Both new lines
    // end in \r\n, although the lines just above them end in \n.
    EXPECT_EQ(ini.content(),
              "[A]\r\nk=1\r\n" + blanks + "; note\r\n  \n" + others + "n=3\r\n[B]\nm=2\no=4\r\n" + blanks);
}
