#pragma once

#include "resize/ResizeJob.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <vector>

class QEventLoop;

// Converts pictures on a few worker threads while the caller walks its list in order. At most one picture per
// worker is in memory: submit() runs the event loop until a worker is free. Results arrive on the thread that
// owns the runner.
class BatchRunner : public QObject {
    Q_OBJECT
public:
    struct Failure {
        int index;
        QString picture;
        QString output;
        resizejob::Result result;
    };

    explicit BatchRunner(int workers, QObject* parent = nullptr);
    ~BatchRunner() override; // waits for the pictures in flight

    int workers() const { return workers_; }
    void submit(int index, const QString& picture, const QString& output,
                const resizejob::Settings& settings);
    // Whether a picture in flight is being written to output.
    bool pending(const QString& output) const { return outputs_.contains(output); }
    // Runs the event loop until no picture in flight writes output.
    void waitFor(const QString& output);
    void waitAll();

    int finished() const { return finished_; }
    // What converts one picture on a worker; tests wrap resizejob::convert to watch the workers.
    using Converter = std::function<resizejob::Result(const QString& picture, const QString& output,
                                                      const resizejob::Settings&, jpegdecode::Scratch*)>;
    void setConverter(Converter convert) { convert_ = std::move(convert); }
    // In list order.
    std::vector<Failure> failures() const;

signals:
    void pictureFinished(int finishedCount);

private:
    void waitOnce();

    int workers_;
    int inFlight_ = 0;
    int finished_ = 0;
    QThreadPool pool_;
    QSet<QString> outputs_;
    std::vector<Failure> failures_;
    QEventLoop* waiting_ = nullptr;
    Converter convert_;
};
