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

    void Wake();        // releases a parked worker; a worker that is busy runs once more afterwards
    void Pause();       // parks it before its next job
    void RequestStop(); // never lost: a stopping worker does not park again
    bool IsParked() const;
    bool StopRequested() const;

signals:
    void done(); // the end handler, queued to the user-interface thread

protected:
    void run() override; // Execute

protected:
    std::function<bool()> job_;

private:
    bool waitForTurn();
    QObject* runner_;
    bool parkAfterEveryJob_;
    mutable QMutex mutex_;
    QWaitCondition wake_;
    bool parked_ = true;
    bool wakePending_ = false;
    bool stop_ = false;
};

// Thumbnail worker: fills one tile per job until none is left, then parks.
class TMyThread : public TWorker {
    Q_OBJECT
public:
    explicit TMyThread(QObject* runner, std::function<bool()> fillStep);
    static TMyThread* CreateIt(QObject* runner, std::function<bool()> fillStep);
    bool blDone = false;
};

// Folder-scan worker: runs one scan per wake.
class TGetFileThread : public TWorker {
    Q_OBJECT
public:
    explicit TGetFileThread(QObject* runner, std::function<void()> scan);
    static TGetFileThread* CreateIt(QObject* runner, std::function<void()> scan);
};
