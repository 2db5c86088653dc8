#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running copy per data folder. The first start holds a lock on a file in the data folder (the kernel
// drops it when the process ends, however it ends, so a crash leaves nothing stale) and listens on a local
// socket there; a later start finds the lock taken, asks the running copy to come to the front and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the running copy (or when no lock file could be made at all: a start is
    // never refused for want of one). False when another copy runs; it has been asked to come forward.
    bool isPrimary() const { return primary_; }

signals:
    void raiseRequested();

private:
    bool askRunningCopy();
    void listen();

    QString folder_;
    QString socketName_;
    int lockFd_ = -1;
    bool primary_ = true;
    QLocalServer* server_ = nullptr;
};
