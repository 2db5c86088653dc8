#include "resize/BatchRunner.h"

#include "support/TestSupport.h"
#include "imaging/ImageServices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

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
