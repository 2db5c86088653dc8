#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a queued signal on the user-interface thread, so the program can close its
// main window the normal way (configuration and catalog saved) instead of dying mid-write.
class SignalBridge : public QObject {
    Q_OBJECT
public:
    explicit SignalBridge(QObject* parent = nullptr);
    ~SignalBridge() override;

    // Installs the handlers at once, before any Qt object exists; the bridge made later delivers a signal
    // that came meanwhile. SIGXFSZ is ignored from then on: a file that may not grow fails to be written.
    // Idempotent.
    static void catchEarly();

signals:
    void terminationRequested();

private:
    QSocketNotifier* notifier_ = nullptr;
};
