#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// One running copy per data folder. The first start holds a lock on a file in the data folder (the kernel
// drops it when the process ends, however it ends, so a crash leaves nothing stale; a data folder that cannot
// be written to has its lock in the user's runtime folder) and listens on a local socket in the runtime
// folder, a place only this user can write to; a later start finds the lock taken, hands the running copy its
// paths, waits until the running copy has taken them, asks it to come to the front and ends. What comes over
// the socket is bounded, only ever names paths, and is only sent to a socket of this user's running copy.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `paths` go to the running copy when there is one (absolute paths from the command line).
    explicit SingleInstance(const QString& dataFolder, const QStringList& paths = {},
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the running copy (or when no lock file could be made at all: a start is
    // never refused for want of one). False when another copy runs.
    bool isPrimary() const { return primary_; }
    // Why the running copy cannot be reached by later starts (empty when it can), or, for a later start, why
    // its paths did not reach the running copy.
    QString error() const { return error_; }
    // The socket's path; empty when no private place for it was found.
    QString socketPath() const { return socketPath_; }

    // What later starts hand over is taken at once (they end as soon as it is) but held until this is called,
    // once the window can show it; from then on it comes as the signals below.
    void startDelivering();

    // Where the socket of `dataFolder` lives: in the user's runtime folder ($XDG_RUNTIME_DIR), else in a
    // folder of our own in the temporary folder that only this user can enter; in the data folder only when
    // neither can be had.
    static QString socketPathFor(const QString& dataFolder);
    // The lock: in the data folder, or, when no file can be opened there, in the runtime folder as above.
    static QString lockPathFor(const QString& dataFolder);
    static QString spareLockPathFor(const QString& dataFolder);

    static constexpr int kMaxPeers = 8;          // connections served at once; more are turned away
    static constexpr int kPeerDeadlineMs = 5000; // a second start says everything at once

signals:
    // Both come from the event loop, never from inside the socket's own signals: what they start (the
    // viewer, a message box) may run an event loop of its own, during which the socket may go.
    void raiseRequested();
    void openRequested(const QStringList& paths); // comes before raiseRequested when a start handed paths

private:
    bool askRunningCopy(const QStringList& paths);
    void listen();
    void serve(QLocalSocket* peer);
    void take(const QStringList& paths);
    void deliver();

    QString folder_;
    QString socketPath_;
    QString error_;
    int lockFd_ = -1;
    qint64 holder_ = 0; // the running copy's process id, when a later start could read it
    bool primary_ = true;
    int peers_ = 0;
    QLocalServer* server_ = nullptr;
    QList<QStringList> held_; // one entry per later start, in the order they came
    bool delivering_ = false;
};
