#include "resize/BatchRunner.h"

#include "support/TestSupport.h"
#include "imaging/ImageServices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class BatchRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        imgsvc::startup();
        ASSERT_GT(testsupport::writePicture(dir.filePath("a.png"), 640, 480), 0);
        testsupport::writeBytes(dir.filePath("bad.jpg"), "damaged");
    }
    QTemporaryDir dir;
    resizejob::Settings settings{3, 0, 64, 64, 90, true};
};

} // namespace

TEST_F(BatchRunnerTest, ReportsFailuresInListOrderAndCountsEveryPicture) {
    BatchRunner runner(2);
    int reported = 0;
    QObject::connect(&runner, &BatchRunner::pictureFinished, [&](int n) { reported = n; });
    runner.submit(0, dir.filePath("a.png"), dir.filePath("out0.png"), settings);
    runner.submit(1, dir.filePath("bad.jpg"), dir.filePath("out1.png"), settings);
    runner.submit(2, dir.filePath("a.png"), dir.filePath("out2.png"), settings);
    runner.submit(3, dir.filePath("missing.jpg"), dir.filePath("out3.png"), settings);
    runner.waitAll();
    EXPECT_EQ(runner.finished(), 4);
    EXPECT_EQ(reported, 4);
    const auto failures = runner.failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].index, 1);
    EXPECT_EQ(failures[1].index, 3);
    EXPECT_FALSE(failures[0].result.reason.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("out0.png")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("out2.png")));
}

// The session ends the program while a run waits for its workers: the application quits, and from then on a
// new event loop returns at once. The run must still see its pictures finish instead of spinning.
TEST_F(BatchRunnerTest, FinishesWhileTheApplicationQuits) {
    bool done = false;
    QTimer::singleShot(0, [&] {
        QEventLoop inner;
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        inner.exec();
        BatchRunner runner(1);
        runner.submit(0, dir.filePath("a.png"), dir.filePath("q0.png"), settings);
        runner.submit(1, dir.filePath("a.png"), dir.filePath("q1.png"), settings); // waits for the worker
        runner.waitFor(dir.filePath("q1.png"));
        runner.waitAll();
        done = runner.finished() == 2;
    });
    // Runs the lambda; returning from here also ends the quitting state for the tests that follow.
    QCoreApplication::exec();
    EXPECT_TRUE(done);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("q0.png")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("q1.png")));
}

// At most one picture per worker is decoded at a time, and submit holds the caller back rather than queueing
// more pictures than there are workers.
TEST_F(BatchRunnerTest, HoldsAtMostOnePicturePerWorker) {
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        std::atomic<int> alive{0}, maxAlive{0}, done{0};
        QSemaphore gate;
        BatchRunner runner(workers);
        runner.setConverter([&](const QString& picture, const QString& output, const resizejob::Settings& s,
                                jpegdecode::Scratch* scratch) {
            const int now = ++alive;
            int seen = maxAlive.load();
            while (now > seen && !maxAlive.compare_exchange_weak(seen, now)) {
            }
            gate.acquire();
            const resizejob::Result r = resizejob::convert(picture, output, s, scratch);
            --alive;
            ++done;
            return r;
        });
        // Lets one conversion through whenever every worker holds one; a runner that never gets there has
        // the gate opened for all after a few seconds, so that it fails instead of hanging.
        constexpr int kPictures = 8;
        std::thread opener([&] {
            for (int released = 0; released < kPictures; ++released) {
                QDeadlineTimer deadline(5000);
                while (alive.load() < std::min(workers, kPictures - released) && !deadline.hasExpired())
                    QThread::msleep(1);
                if (deadline.hasExpired()) {
                    gate.release(kPictures);
                    return;
                }
                gate.release();
                while (done.load() <= released && !deadline.hasExpired())
                    QThread::msleep(1);
            }
        });
        for (int i = 0; i < kPictures; ++i) {
            runner.submit(i, dir.filePath("a.png"), dir.filePath(QString("w%1.png").arg(i)), settings);
            EXPECT_LE(i + 1 - runner.finished(), workers) << "after submitting " << i;
        }
        runner.waitAll();
        opener.join();
        EXPECT_EQ(runner.finished(), kPictures);
        EXPECT_EQ(maxAlive.load(), workers);
        EXPECT_TRUE(runner.failures().empty());
    }
}
