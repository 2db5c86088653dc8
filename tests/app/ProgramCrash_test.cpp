// The real program as a process: killed without warning or closed by the session while it fills thumbnails,
// and started twice.

#include "app/SingleInstance.h"
#include "catalog/SqliteDb.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

#ifdef VELDRIN_EXE

using namespace testsupport;

namespace {

class ProgramHome {
public:
    ProgramHome() {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("HOME", home_.path());
        env_.insert("XDG_DATA_HOME", home_.path() + "/.local/share");
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        QDir().mkpath(dataFolder());
        QDir().mkpath(pictures());
    }
    QString dataFolder() const { return home_.path() + "/.local/share/Veldrin/"; }
    QString pictures() const { return home_.path() + "/pictures/"; }
    QString catalog() const { return dataFolder() + "VurErev01.db"; }
    // Where the running copy listens (the test runs with the program's own runtime and temporary folders).
    QString socket() const { return SingleInstance::socketPathFor(dataFolder()); }

    std::unique_ptr<QProcess> start(const QStringList& args = {}, const QProcessEnvironment& env = {},
                                    std::function<void()> inChild = {}) const {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env.isEmpty() ? env_ : env);
        if (inChild) p->setChildProcessModifier(inChild);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(VELDRIN_EXE, args);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }

    // A catalog query that waits out the moments the program holds its write lock.
    qint64 scalar(const QString& sql) const {
        for (int attempt = 0; attempt < 200; ++attempt) {
            try {
                if (!QFile::exists(catalog())) return -1;
                SqliteDb db(catalog());
                SqliteTable t = db.GetTable(sql);
                return t.Count() ? t.FieldAsInteger(0) : -1;
            } catch (const SqliteError&) {
                QThread::msleep(10);
            }
        }
        return -2;
    }
    // Polled gently: a reader holding the file at every moment would keep the program's commits busy.
    qint64 stored() const {
        QThread::msleep(200);
        return scalar("select count(*) from sqlite_master where name='QOR200x150'") == 1
                   ? scalar("select count(*) from QOR200x150 where idx=1")
                   : 0;
    }
    // The committed thumbnails when the running program holds thumbnails it made but has not committed yet:
    // the folder's rows are in (its merge was committed) and a journal shows a write after that, which only
    // thumbnail write-backs make. -1 while that is not so.
    qint64 storedWithMorePending(int rows) const {
        const QString journal = catalog() + "-journal";
        if (!QFile::exists(journal)) return -1;
        if (scalar("select count(*) from sqlite_master where name='QOR200x150'") != 1 ||
            scalar("select count(*) from QOR200x150") != rows)
            return -1;
        const qint64 stored = scalar("select count(*) from QOR200x150 where idx=1");
        return QFile::exists(journal) ? stored : -1;
    }
    // Waits until storedWithMorePending holds or `done` does; returns the former's value, -1 on the latter.
    qint64 waitForPending(int rows, const std::function<bool()>& done, int timeoutMs) const {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const qint64 stored = storedWithMorePending(rows);
            if (stored >= 0) return stored;
            if (done()) return -1;
            QThread::msleep(5);
        }
        ADD_FAILURE() << "no uncommitted thumbnails seen in " << timeoutMs << " ms";
        return -1;
    }
    // `count` names for one picture of w x h, hard-linked so the folder costs no disk, and the program set
    // to show their folder. A PNG has no reduced decode: every line of each is inflated and read.
    void linkPictures(int count, int w, int h) const {
        const QString source = dataFolder() + "../source.png";
        ASSERT_GT(writePicture(source, w, h), 20480);
        for (int i = 0; i < count; ++i) {
            const QString name = pictures() + QString("p%1.png").arg(i, 4, 10, QChar('0'));
            ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(name).constData()), 0);
        }
        QFile::remove(source);
        writeBytes(dataFolder() + "Veldrin.INI", iniFile());
    }
    QByteArray iniFile() const { return "[PICLIST]\nTI_PATH=" + pictures().toUtf8() + "\n"; }
    QProcessEnvironment environment() const { return env_; }
    QString integrity() const {
        SqliteDb db(catalog());
        return db.GetTable("PRAGMA integrity_check").FieldAsString(0);
    }

private:
    QTemporaryDir home_;
    QProcessEnvironment env_;
};

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Where the program's threads are, for the report of a program that hangs (empty without gdb).
QString stacksOf(qint64 pid) {
    const QString gdb = QStandardPaths::findExecutable("gdb");
    if (gdb.isEmpty()) return {};
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(gdb, {"-p", QString::number(pid), "-batch", "-ex", "thread apply all bt 25"});
    if (!p.waitForFinished(30000)) p.kill(), p.waitForFinished(5000);
    return QString::fromLocal8Bit(p.readAll());
}

void stopNormally(QProcess& p) {
    p.terminate();
    if (!p.waitForFinished(40000)) {
        ADD_FAILURE() << "still running 40 s after SIGTERM:\n" << stacksOf(p.processId()).toStdString();
        p.kill();
        p.waitForFinished(5000);
        return;
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

} // namespace

TEST(ProgramCrash, KilledDuringFillsKeepsASoundCatalogAndTheNextStartCompletes) {
    ProgramHome home;
    // Enough whole-size decodes that a fill spans several kills.
    constexpr int kPictures = 400;
    home.linkPictures(kPictures, 2000, 1500);
    const QByteArray ini = home.iniFile();

    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(seed);
    QRandomGenerator random(seed);
    qint64 before = 0;
    for (int round = 0; round < 3 && before < kPictures; ++round) {
        auto p = home.start();
        const auto complete = [&] { return home.stored() == kPictures; };
        if (round > 0) {
            // Wait until this run has stored something of its own, then for a random moment.
            ASSERT_TRUE(waitUntil([&] { return home.stored() > before || complete(); }, 30000))
                << "round " << round;
            QThread::msleep(random.bounded(1000));
        }
        // Killed while it holds thumbnails not yet committed: the first kill always lands in the middle of
        // the fill, however fast the machine; a later run may have finished by now.
        const qint64 seen = home.waitForPending(kPictures, complete, 60000);
        if (round == 0) ASSERT_GE(seen, 0);
        p->kill(); // SIGKILL: no handler, no shutdown
        ASSERT_TRUE(p->waitForFinished(10000));
        EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);

        EXPECT_EQ(home.integrity(), "ok") << "round " << round;
        EXPECT_EQ(readFile(home.dataFolder() + "Veldrin.INI"), ini); // never half written
        // What was committed before the kill is still there.
        const qint64 after = home.stored();
        EXPECT_GE(after, seen) << "round " << round;
        if (round == 0) EXPECT_LT(after, kPictures);
        before = after;
    }
    EXPECT_GT(before, 0);

    // The next start is not blocked by anything the killed ones left, and completes the folder.
    auto p = home.start();
    ASSERT_TRUE(waitUntil([&] { return home.stored() == kPictures; }, 120000))
        << home.stored() << " of " << kPictures;
    stopNormally(*p);
    EXPECT_EQ(home.integrity(), "ok");
    EXPECT_TRUE(readFile(home.dataFolder() + "Veldrin.INI").contains("TI_PATH=" + home.pictures().toUtf8()));
    EXPECT_EQ(home.scalar("select count(*) from QOR200x150"), kPictures);
}

TEST(ProgramCrash, ClosedBySigtermDuringAFillKeepsTheThumbnailsMadeSoFar) {
    ProgramHome home;
    constexpr int kPictures = 1000; // far more than are made before the close
    home.linkPictures(kPictures, 2000, 1500);
    auto p = home.start();
    // Once the folder's rows are in, a read lock keeps the program from committing: every thumbnail it
    // makes meanwhile waits in its open transaction, however slow or fast the machine (watching for the
    // moments between its own commits missed them on a loaded machine).
    ASSERT_TRUE(waitUntil(
        [&] {
            return home.scalar("select count(*) from sqlite_master where name='QOR200x150'") == 1 &&
                   home.scalar("select count(*) from QOR200x150") == kPictures;
        },
        60000))
        << "the folder's rows are not in; the program's threads:\n"
        << stacksOf(p->processId()).toStdString();
    qint64 committed = -1;
    {
        SqliteDb reader(home.catalog());
        for (int attempt = 0; attempt < 500 && committed < 0; ++attempt) {
            try {
                reader.ExecSQL("BEGIN");
                committed = reader.GetTable("select count(*) from QOR200x150 where idx=1").FieldAsInteger(0);
            } catch (const SqliteError&) {
                reader.Rollback();
                QThread::msleep(10);
            }
        }
        ASSERT_GE(committed, 0);
        // Thumbnails written since: the program's journal is there.
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.catalog() + "-journal"); }, 30000));
        QThread::msleep(500);
        reader.ExecSQL("COMMIT");
    }
    stopNormally(*p); // SIGTERM at once, as the session sends when it ends
    EXPECT_EQ(home.integrity(), "ok");
    const qint64 after = home.stored();
    EXPECT_GT(after, committed); // the ones made while held were committed on the way out
    EXPECT_LT(after, kPictures);
    EXPECT_FALSE(QFile::exists(home.catalog() + "-journal"));
}

TEST(ProgramCrash, SecondStartHandsOverToTheRunningCopyAndEnds) {
    ProgramHome home;
    auto first = home.start();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.socket()); }, 30000));
    auto second = home.start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    stopNormally(*first);

    // A copy that died leaves its socket file behind; it must not stop the next start.
    auto crashed = home.start();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.socket()); }, 30000));
    crashed->kill();
    ASSERT_TRUE(crashed->waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(home.socket()));
    auto next = home.start();
    EXPECT_FALSE(next->waitForFinished(3000)); // still running: it became the running copy
    stopNormally(*next);
}

TEST(ProgramCrash, APictureOfTheShownFolderHandedOverThenClosedEndsNormally) {
    ProgramHome home;
    home.linkPictures(3, 2000, 1500);
    writeBytes(home.dataFolder() + "Veldrin.INI", home.iniFile() + "[PICSHOW]\nTS_FULLSCREEN=0\n");
    // Freed memory is handed out again at once and overwritten, so a return into a deleted object fails
    // here as it does in a release build, instead of reading what the sanitizer keeps aside.
    QProcessEnvironment env = home.environment();
    env.insert("ASAN_OPTIONS",
               "detect_leaks=0:quarantine_size_mb=0:max_free_fill_size=1048576:free_fill_byte=255");
    auto first = home.start({}, env);
    ASSERT_TRUE(waitUntil([&] { return home.stored() == 3; }, 60000));
    // The viewer opens on the picture at once; the second start ends meanwhile.
    auto second = home.start({home.pictures() + "p0001.png"}, env);
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
    QThread::msleep(1500);
    ASSERT_EQ(first->state(), QProcess::Running);
    stopNormally(*first); // closes the viewer, then the window
    EXPECT_TRUE(
        readFile(home.dataFolder() + "Veldrin.INI").contains("TSYS_SKIN=")); // the settings were saved
}

TEST(ProgramCrash, AFileSizeLimitOfZeroIsAFullDiskNotAKill) {
    ProgramHome home;
    home.linkPictures(2, 200, 150);
    // As on a full quota: no file may grow. The program must not die of SIGXFSZ at its first write.
    auto first = home.start({}, {}, [] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.socket()) || first->state() != QProcess::Running; },
                          30000));
    ASSERT_EQ(first->state(), QProcess::Running)
        << "exit status " << first->exitStatus() << ", code " << first->exitCode();
    // It runs as the running copy: a second start reaches it.
    auto second = home.start({home.pictures()});
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    // No catalog could be made (its file could not grow): nothing of one is left behind.
    EXPECT_FALSE(QFile::exists(home.catalog()));
    stopNormally(*first);
}

TEST(ProgramCrash, WithoutADisplayOneLineSaysSoAndTheExitCodeIsOne) {
    ProgramHome home;
    QProcessEnvironment env = home.environment();
    env.remove("QT_QPA_PLATFORM"); // the platform of the desktop
    env.remove("WAYLAND_DISPLAY");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    const struct {
        const char* display;
        const char* line;
    } cases[] = {
        {nullptr, "veldrin: 无法打开显示（DISPLAY 未设置）"},
        {":4097", "veldrin: 无法打开显示（:4097）"}, // a display nobody serves
    };
    for (const auto& c : cases) {
        QProcessEnvironment e = env;
        if (c.display)
            e.insert("DISPLAY", c.display);
        else
            e.remove("DISPLAY");
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(VELDRIN_EXE, {home.pictures()});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.line;
        EXPECT_EQ(p.exitCode(), 1) << c.line;
        EXPECT_EQ(p.readAllStandardError().toStdString(), std::string(c.line) + "\n");
    }
}

#endif
