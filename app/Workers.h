#pragma once

// The two background workers. They decide when a job runs; the job itself always runs on the
// user-interface thread, and only one worker job is queued or running there at a time (SyncLock).

#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <functional>

extern QMutex* SyncLock;

class TWorker : public QThread {
    Q_OBJECT
public:
    // `runner` lives on the user-interface thread; jobs are run through it.
    TWorker(QObject* runner, std::function<bool()> job, bool parkAfterEveryJob);
    ~TWorker() override;

    void Wake(); // releases a parked worker; a worker that is busy runs once more afterwards
    // Parks the worker: no job of it starts after this call, including one already queued. Returns whether
    // it is idle now; false only when called from inside its running job (an event handled while the job lets
    // messages run), which then ends normally and is the last one.
    bool Pause();
    void RequestStop();    // never lost: a stopping worker does not park again
    bool IsParked() const; // parked and no job running
    // A job is running, or a Wake has come whose job has not started yet: a job is still to come or under
    // way. Unlike !IsParked(), false from the moment the job has returned, before the thread gets to park.
    bool JobAhead() const;
    // Runs on the worker's thread after each job has come back, before it parks or takes another turn
    // (tests hold the thread there).
    void SetAfterJob(std::function<void()> hook);
    // The worker's thread sits in its wait for a wake: every job it took a turn for has come back (tests).
    bool IsWaiting() const;
    bool StopRequested() const;

signals:
    void done(); // the end handler, queued to the user-interface thread

protected:
    void run() override; // Execute

protected:
    std::function<bool()> job_;
    // Runs on the worker's own thread before each job, without the lock: waiting there keeps the
    // user-interface thread free.
    std::function<void()> prepare_;

private:
    bool waitForTurn();
    QObject* runner_;
    bool parkAfterEveryJob_;
    mutable QMutex mutex_;
    QWaitCondition wake_;
    bool parked_ = true;
    bool wakePending_ = false;
    bool stop_ = false;
    bool inJob_ = false;
    bool jobDue_ = false; // woken, and that wake's job has not started
    bool waiting_ = false;
    std::function<void()> afterJob_;
};

// Thumbnail worker: fills one tile per job until none is left, then parks.
class TMyThread : public TWorker {
    Q_OBJECT
public:
    // `prepare` runs on the worker thread before each fill step (waiting there for the step's thumbnail).
    explicit TMyThread(QObject* runner, std::function<bool()> fillStep, std::function<void()> prepare = {});
    static TMyThread* CreateIt(QObject* runner, std::function<bool()> fillStep,
                               std::function<void()> prepare = {});
    bool blDone = false;
};

// Folder-scan worker: runs one scan per wake.
class TGetFileThread : public TWorker {
    Q_OBJECT
public:
    explicit TGetFileThread(QObject* runner, std::function<void()> scan);
    static TGetFileThread* CreateIt(QObject* runner, std::function<void()> scan);
};
