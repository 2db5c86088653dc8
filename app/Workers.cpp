/*
 * Worker threads that decide when a job is due but run it in the thread of a runner object,
 * blocking until it returns. Callers steer the loop through flags guarded by mutex_, which it
 * looks at before a turn, right before the job and after it. SyncLock must point to a mutex before
 * a worker takes its first turn; the workers share it, so one job at a time is posted.
 */
#include "Workers.h"

#include <QMetaObject>

QMutex* SyncLock = nullptr;

TWorker::TWorker(QObject* runner, std::function<bool()> job, bool parkAfterEveryJob)
    : job_(std::move(job)), runner_(runner), parkAfterEveryJob_(parkAfterEveryJob) {
    // The object frees itself once its body has ended and its end handler has been queued.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TWorker::~TWorker() {
    wait();
}

// Several wakes during one job merge into a single extra turn, as they set the same flag.
void TWorker::Wake() {
    QMutexLocker lock(&mutex_);
    parked_ = false;
    wakePending_ = true;
    jobDue_ = true;
    wake_.wakeAll();
}

// Returns false while a job is running: that job still finishes, and the worker is idle only after
// it. A stop already requested is left as it is.
bool TWorker::Pause() {
    QMutexLocker lock(&mutex_);
    if (!stop_) {
        parked_ = true;
        wakePending_ = false;
        jobDue_ = false; // a job still queued is dropped
    }
    return !inJob_;
}

void TWorker::RequestStop() {
    QMutexLocker lock(&mutex_);
    stop_ = true;
    parked_ = false;
    jobDue_ = false; // no job starts any more
    wake_.wakeAll();
}

bool TWorker::IsParked() const {
    QMutexLocker lock(&mutex_);
    return parked_ && !inJob_;
}

bool TWorker::JobAhead() const {
    QMutexLocker lock(&mutex_);
    return jobDue_ || inJob_;
}

void TWorker::SetAfterJob(std::function<void()> hook) {
    QMutexLocker lock(&mutex_);
    afterJob_ = std::move(hook);
}

bool TWorker::IsWaiting() const {
    QMutexLocker lock(&mutex_);
    return waiting_;
}

bool TWorker::StopRequested() const {
    QMutexLocker lock(&mutex_);
    return stop_;
}

bool TWorker::waitForTurn() {
    QMutexLocker lock(&mutex_);
    waiting_ = true;
    while (parked_ && !stop_)
        wake_.wait(&mutex_);
    waiting_ = false;
    // Cleared as the turn begins, so a later wake counts as new.
    wakePending_ = false;
    return !stop_;
}

void TWorker::run() {
    while (waitForTurn()) {
        if (prepare_) prepare_();
        bool more = false;
        SyncLock->lock();
        // The runner's thread must be another one and must process events, or this call never
        // returns.
        QMetaObject::invokeMethod(
            runner_,
            [this, &more] {
                {
                    // A job still queued when the program closes or the worker is paused is dropped, not run.
                    QMutexLocker lock(&mutex_);
                    if (stop_ || parked_) return;
                    inJob_ = true;
                    jobDue_ = false;
                }
                // mutex_ is free while the job runs, so the job may itself wake or pause the
                // worker.
                more = job_();
                QMutexLocker lock(&mutex_);
                inJob_ = false;
            },
            Qt::BlockingQueuedConnection);
        SyncLock->unlock();
        std::function<void()> afterJob;
        {
            QMutexLocker lock(&mutex_);
            afterJob = afterJob_;
        }
        // Called without the lock so the hook can use the worker's methods; it also follows a
        // dropped job.
        if (afterJob) afterJob();
        QMutexLocker lock(&mutex_);
        // A wake that came while the job ran is honoured by one more turn instead of parking.
        if ((parkAfterEveryJob_ || !more) && !wakePending_ && !stop_) parked_ = true;
    }
    emit done();
}

TMyThread::TMyThread(QObject* runner, std::function<bool()> fillStep, std::function<void()> prepare)
    : TWorker(runner, {}, false) {
    prepare_ = std::move(prepare);
    job_ = [this, fill = std::move(fillStep)] {
        blDone = fill();
        return blDone;
    };
}

TMyThread* TMyThread::CreateIt(QObject* runner, std::function<bool()> fillStep,
                               std::function<void()> prepare) {
    // The thread starts only after the constructor has set job_ and prepare_, which run() reads.
    auto* t = new TMyThread(runner, std::move(fillStep), std::move(prepare));
    t->start(QThread::LowPriority);
    return t;
}

TGetFileThread::TGetFileThread(QObject* runner, std::function<void()> scan)
    : TWorker(
          runner,
          [scan = std::move(scan)] {
              scan();
              // No more work is claimed, so each scan needs a wake of its own.
              return false;
          },
          true) {}

TGetFileThread* TGetFileThread::CreateIt(QObject* runner, std::function<void()> scan) {
    auto* t = new TGetFileThread(runner, std::move(scan));
    t->start(QThread::NormalPriority);
    return t;
}
