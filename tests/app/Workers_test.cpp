#include "app/Workers.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSemaphore>
#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

struct WorkerFixture : ::testing::Test {
    void SetUp() override { SyncLock = new QMutex; }
    void TearDown() override {
        delete SyncLock;
        SyncLock = nullptr;
    }
    // Stops a worker the way the main window does and waits for its end handler.
    static void stop(TWorker* w, bool& ended) {
        w->RequestStop();
        ASSERT_TRUE(waitUntil([&] { return ended; }));
    }
    QObject runner;
};

} // namespace

TEST_F(WorkerFixture, ThumbnailWorkerRunsStepsUntilNoneIsLeftThenParks) {
    int left = 5, steps = 0;
    bool ended = false;
    TMyThread* t = TMyThread::CreateIt(&runner, [&] {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        ++steps;
        return left-- > 0;
    });
    QObject::connect(t, &TWorker::done, [&] { ended = true; });
    QApplication::processEvents();
    EXPECT_EQ(steps, 0); // created parked
    t->Wake();
    ASSERT_TRUE(waitUntil([&] { return t->IsParked(); }));
    EXPECT_EQ(steps, 6); // five fills and the one that found nothing
    EXPECT_FALSE(t->blDone);
    left = 2;
    t->Wake();
    ASSERT_TRUE(waitUntil([&] { return steps == 9 && t->IsParked(); }));
    stop(t, ended);
}

TEST_F(WorkerFixture, WakeDuringTheLastStepIsNotLost) {
    int steps = 0;
    bool ended = false;
    TMyThread* t = nullptr;
    t = TMyThread::CreateIt(&runner, [&] {
        ++steps;
        if (steps == 1) t->Wake(); // arrives while the worker is active, before it could park
        return false;
    });
    QObject::connect(t, &TWorker::done, [&] { ended = true; });
    t->Wake();
    ASSERT_TRUE(waitUntil([&] { return steps >= 2 && t->IsParked(); }));
    EXPECT_EQ(steps, 2);
    stop(t, ended);
}

TEST_F(WorkerFixture, ScanWorkerParksAfterEveryJobAndRescansAChoiceMadeDuringAScan) {
    int scans = 0;
    bool ended = false;
    TGetFileThread* g = nullptr;
    g = TGetFileThread::CreateIt(&runner, [&] {
        ++scans;
        if (scans == 1) g->Wake(); // another folder chosen while this scan runs
    });
    QObject::connect(g, &TWorker::done, [&] { ended = true; });
    g->Wake();
    ASSERT_TRUE(waitUntil([&] { return scans == 2 && g->IsParked(); }));
    QApplication::processEvents();
    EXPECT_EQ(scans, 2);
    stop(g, ended);
}

TEST_F(WorkerFixture, PauseHoldsTheNextStepUntilWoken) {
    int steps = 0;
    bool ended = false;
    TMyThread* t = nullptr;
    t = TMyThread::CreateIt(&runner, [&] {
        if (++steps == 3) t->Pause();
        return true; // always more to do
    });
    QObject::connect(t, &TWorker::done, [&] { ended = true; });
    t->Wake();
    ASSERT_TRUE(waitUntil([&] { return steps >= 3 && t->IsParked(); }));
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    EXPECT_EQ(steps, 3);
    stop(t, ended);
}

TEST_F(WorkerFixture, StopEndsParkedAndBusyWorkersAndTheyFreeThemselves) {
    bool endedParked = false, endedBusy = false;
    QPointer<TMyThread> parked = TMyThread::CreateIt(&runner, [] { return false; });
    QObject::connect(parked, &TWorker::done, [&] { endedParked = true; });
    QPointer<TMyThread> busy = TMyThread::CreateIt(&runner, [] { return true; });
    QObject::connect(busy, &TWorker::done, [&] { endedBusy = true; });
    busy->Wake();
    QApplication::processEvents();
    stop(parked, endedParked);
    stop(busy, endedBusy);
    ASSERT_TRUE(waitUntil([&] { return parked.isNull() && busy.isNull(); }));
}

TEST_F(WorkerFixture, OnlyOneWorkerJobRunsAtATime) {
    int inside = 0, maxInside = 0, steps = 0;
    bool endedA = false, endedB = false;
    auto job = [&] {
        ++inside;
        maxInside = std::max(maxInside, inside);
        QApplication::processEvents(); // jobs let messages run; the other worker must not get in
        --inside;
        return ++steps < 200;
    };
    TMyThread* a = TMyThread::CreateIt(&runner, job);
    TGetFileThread* b = TGetFileThread::CreateIt(&runner, [&] { job(); });
    QObject::connect(a, &TWorker::done, [&] { endedA = true; });
    QObject::connect(b, &TWorker::done, [&] { endedB = true; });
    a->Wake();
    for (int i = 0; i < 20; ++i)
        b->Wake();
    ASSERT_TRUE(waitUntil([&] { return steps >= 200 && a->IsParked() && b->IsParked(); }));
    EXPECT_EQ(maxInside, 1);
    stop(a, endedA);
    stop(b, endedB);
}

TEST_F(WorkerFixture, PauseFromInsideASlowStepReportsTheStepAndNoFurtherStepRuns) {
    int steps = 0;
    bool ended = false, idleAtPause = true, parkedDuringStep = true;
    TMyThread* t = nullptr;
    t = TMyThread::CreateIt(&runner, [&] {
        if (++steps == 2) {
            // A slow step that lets messages run; a command handled meanwhile pauses the worker.
            QTimer::singleShot(0, [&] {
                idleAtPause = t->Pause();
                parkedDuringStep = t->IsParked();
            });
            for (int i = 0; i < 10; ++i) {
                QApplication::processEvents();
                QThread::msleep(5);
            }
        }
        return true;
    });
    QObject::connect(t, &TWorker::done, [&] { ended = true; });
    t->Wake();
    ASSERT_TRUE(waitUntil([&] { return steps >= 2 && t->IsParked(); }));
    EXPECT_FALSE(idleAtPause);      // the step was still on the stack
    EXPECT_FALSE(parkedDuringStep); // and a running step is not "parked"
    // The worker's thread is back in its wait: it took no turn for a third step.
    ASSERT_TRUE(waitUntil([&] { return t->IsWaiting(); }));
    EXPECT_EQ(steps, 2);
    stop(t, ended);
}

TEST_F(WorkerFixture, AStepPreparedOrQueuedBeforeThePauseDoesNotRun) {
    std::atomic<int> prepared{0};
    QSemaphore release;
    int steps = 0;
    bool ended = false;
    TMyThread* t = TMyThread::CreateIt(
        &runner,
        [&] {
            ++steps;
            return true;
        },
        [&] {
            // Waits, on the worker thread, like a fill step waiting for its thumbnail.
            ++prepared;
            release.acquire();
        });
    QObject::connect(t, &TWorker::done, [&] { ended = true; });
    t->Wake();
    ASSERT_TRUE(waitUntil([&] { return prepared.load() == 1; }));
    EXPECT_TRUE(t->Pause()); // nothing of the worker is on this thread's stack
    EXPECT_TRUE(t->IsParked());
    release.release();
    // The worker queues its step now, holding the lock it runs steps under; this thread is not looking at
    // events yet.
    QDeadlineTimer deadline(10000);
    while (SyncLock->tryLock()) {
        SyncLock->unlock();
        ASSERT_FALSE(deadline.hasExpired()) << "the worker never queued its step";
        QThread::yieldCurrentThread();
    }
    // The queued step is handled (dropped) and the worker waits again.
    ASSERT_TRUE(waitUntil([&] { return t->IsWaiting(); }));
    EXPECT_EQ(steps, 0);
    EXPECT_TRUE(t->IsParked());
    release.release(1000);
    t->Wake();
    ASSERT_TRUE(waitUntil([&] { return steps >= 3; }));
    t->Pause();
    release.release(1000);
    stop(t, ended);
}
