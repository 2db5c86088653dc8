#include "BatchRunner.h"

#include "imaging/JpegDecode.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

BatchRunner::BatchRunner(int workers, QObject* parent) : QObject(parent), workers_(std::max(1, workers)) {
    pool_.setMaxThreadCount(workers_);
}

BatchRunner::~BatchRunner() {
    pool_.waitForDone();
}

void BatchRunner::waitOnce() {
    QEventLoop loop;
    waiting_ = &loop;
    // Once the application quits (the session ended the program under a run), a new loop returns at once
    // without running: wait for the workers' reports directly then, or this would spin for ever.
    if (loop.exec() < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    waiting_ = nullptr;
}

void BatchRunner::submit(int index, const QString& picture, const QString& output,
                         const resizejob::Settings& settings) {
    while (inFlight_ >= workers_)
        waitOnce();
    ++inFlight_;
    outputs_.insert(output);
    auto* watcher = new QFutureWatcher<resizejob::Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [=, this] {
        const resizejob::Result r = watcher->result();
        watcher->deleteLater();
        outputs_.remove(output);
        --inFlight_;
        ++finished_;
        if (!r.ok) failures_.push_back({index, picture, output, r});
        emit pictureFinished(finished_);
        if (waiting_) waiting_->quit();
    });
    watcher->setFuture(QtConcurrent::run(&pool_, [picture, output, settings, convert = convert_] {
        // One decode buffer per worker thread, reused for every picture it converts and freed with the
        // pool's threads when the run ends.
        thread_local jpegdecode::Scratch scratch;
        return convert ? convert(picture, output, settings, &scratch)
                       : resizejob::convert(picture, output, settings, &scratch);
    }));
}

void BatchRunner::waitFor(const QString& output) {
    while (outputs_.contains(output))
        waitOnce();
}

void BatchRunner::waitAll() {
    while (inFlight_ > 0)
        waitOnce();
}

std::vector<BatchRunner::Failure> BatchRunner::failures() const {
    std::vector<Failure> sorted = failures_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Failure& a, const Failure& b) { return a.index < b.index; });
    return sorted;
}
