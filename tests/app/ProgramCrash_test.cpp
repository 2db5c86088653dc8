// The real program as a process: killed without warning while it fills thumbnails, and started twice.

#include "catalog/SqliteDb.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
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

    std::unique_ptr<QProcess> start() const {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env_);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(VELDRIN_EXE, {});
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

void stopNormally(QProcess& p) {
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

} // namespace

TEST(ProgramCrash, KilledDuringFillsKeepsASoundCatalogAndTheNextStartCompletes) {
    ProgramHome home;
    // Enough whole-size decodes (PNG has no reduced decode) that a fill spans several kills even on a fast
    // machine: hundreds of names for one picture file, hard-linked, so the folder costs no disk.
    constexpr int kPictures = 400;
    const QString source = home.dataFolder() + "../source.png";
    ASSERT_GT(writePicture(source, 2000, 1500), 20480);
    for (int i = 0; i < kPictures; ++i) {
        const QString name = home.pictures() + QString("p%1.png").arg(i, 3, 10, QChar('0'));
        ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(name).constData()), 0);
    }
    QFile::remove(source);
    const QByteArray ini = "[PICLIST]\nTI_PATH=" + home.pictures().toUtf8() + "\n";
    writeBytes(home.dataFolder() + "Veldrin.INI", ini);

    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(seed);
    QRandomGenerator random(seed);
    qint64 before = 0;
    for (int round = 0; round < 3 && before < kPictures; ++round) {
        auto p = home.start();
        // Wait until this run has stored something of its own, then kill it at a random moment.
        ASSERT_TRUE(waitUntil([&] { return home.stored() > before || home.stored() == kPictures; }, 30000))
            << "round " << round;
        QThread::msleep(random.bounded(1000));
        const qint64 seen = home.stored();
        p->kill(); // SIGKILL: no handler, no shutdown
        ASSERT_TRUE(p->waitForFinished(10000));
        EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);

        EXPECT_EQ(home.integrity(), "ok") << "round " << round;
        EXPECT_EQ(readFile(home.dataFolder() + "Veldrin.INI"), ini); // never half written
        // What was committed before the kill is still there.
        const qint64 after = home.stored();
        EXPECT_GE(after, seen) << "round " << round;
        // The first kill must land in the middle of the fill, or this test shows nothing.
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

TEST(ProgramCrash, SecondStartHandsOverToTheRunningCopyAndEnds) {
    ProgramHome home;
    auto first = home.start();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.dataFolder() + "veldrin.sock"); }, 30000));
    auto second = home.start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    stopNormally(*first);

    // A copy that died leaves its socket file behind; it must not stop the next start.
    auto crashed = home.start();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.dataFolder() + "veldrin.sock"); }, 30000));
    crashed->kill();
    ASSERT_TRUE(crashed->waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(home.dataFolder() + "veldrin.sock"));
    auto next = home.start();
    EXPECT_FALSE(next->waitForFinished(3000)); // still running: it became the running copy
    stopNormally(*next);
}

#endif
