#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// One running copy per data folder. The first start holds a lock on a file in the data folder (the kernel
// drops it when the process ends, however it ends, so a crash leaves nothing stale) and listens on a local
// socket there; a later start finds the lock taken, hands the running copy its paths, asks it to come to the
// front and ends. The socket is the user's alone; what comes over it is bounded and only ever names paths.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `paths` go to the running copy when there is one (absolute paths from the command line).
    explicit SingleInstance(const QString& dataFolder, const QStringList& paths = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the running copy (or when no lock file could be made at all: a start is
    // never refused for want of one). False when another copy runs; it has been asked to come forward.
    bool isPrimary() const { return primary_; }

signals:
    void raiseRequested();
    void openRequested(const QStringList& paths); // comes before raiseRequested when a start handed paths

private:
    bool askRunningCopy(const QStringList& paths);
    void listen();

    QString folder_;
    QString socketName_;
    int lockFd_ = -1;
    bool primary_ = true;
    QLocalServer* server_ = nullptr;
};
