#include "app/SingleInstance.h"

#include "app/StartArguments.h"
#include "core/FsName.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <memory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kConnectTimeoutMs = 5000;
// How long a second start waits for the running copy to take its paths (it answers from its event loop).
constexpr int kAnswerTimeoutMs = 10000;
// A socket address holds 108 bytes with its terminating zero.
constexpr int kMaxSocketPath = 100;
// The longest message a second start sends: its paths, then "raise".
constexpr qint64 kMaxReceived = startargs::kMaxMessage + 16;

// A folder only this user can enter and write to: nobody else can have put a socket there.
bool isPrivateFolder(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

QString privateFolderIn(const QString& parent) {
    if (parent.isEmpty() || !parent.startsWith(QLatin1Char('/'))) return {};
    const QByteArray encoded = fsname::encode(parent);
    if (isPrivateFolder(encoded)) return parent;
    // The temporary folder is everybody's: a folder of our own inside it, made private, checked to be ours.
    const QString own = QDir::cleanPath(parent) + QStringLiteral("/veldrin-%1").arg(::geteuid());
    const QByteArray ownBytes = fsname::encode(own);
    if (::mkdir(ownBytes.constData(), 0700) != 0 && errno != EEXIST) return {};
    return isPrivateFolder(ownBytes) ? own : QString();
}

// The process id the running copy wrote into the lock file; 0 when there is none to read.
qint64 lockHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    bool ok = false;
    const qint64 pid = QByteArray(text, int(n)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// The other end is a process of this user, and the running copy itself when its id is known.
bool isOurRunningCopy(const QLocalSocket& socket, qint64 holder) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid() && (holder == 0 || peer.pid == holder);
}

} // namespace

namespace {

// A name of the data folder's own for what lies outside it: the running copies of two data folders never
// meet.
QString folderKey(const QString& dataFolder) {
    return QStringLiteral("veldrin-") +
           QString::fromLatin1(QCryptographicHash::hash(fsname::encode(dataFolder), QCryptographicHash::Sha1)
                                   .toHex()
                                   .left(16));
}

// `name` in the user's runtime folder, or else in a folder of our own in the temporary folder that only this
// user can enter; empty when neither is there or the path is too long for a socket address.
QString inRuntimeFolder(const QString& name) {
    for (const QString& parent : {qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath()}) {
        const QString folder = privateFolderIn(parent);
        if (folder.isEmpty()) continue;
        const QString path = folder + QLatin1Char('/') + name;
        if (fsname::encode(path).size() < kMaxSocketPath) return path;
    }
    return {};
}

int openLock(const QString& path) {
    return ::open(fsname::encode(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

} // namespace

QString SingleInstance::socketPathFor(const QString& dataFolder) {
    // The runtime folder is made for sockets, whatever the data folder allows (it may be read-only, or on a
    // file system that has none).
    const QString runtime = inRuntimeFolder(folderKey(dataFolder) + QStringLiteral(".sock"));
    if (!runtime.isEmpty()) return runtime;
    const QString inFolder = dataFolder + QStringLiteral("veldrin.sock");
    if (fsname::encode(inFolder).size() < kMaxSocketPath) return inFolder;
    return {};
}

QString SingleInstance::lockPathFor(const QString& dataFolder) {
    return dataFolder + QStringLiteral("veldrin.lock");
}

QString SingleInstance::spareLockPathFor(const QString& dataFolder) {
    return inRuntimeFolder(folderKey(dataFolder) + QStringLiteral(".lock"));
}

SingleInstance::SingleInstance(const QString& dataFolder, const QStringList& paths, QObject* parent)
    : QObject(parent), folder_(dataFolder), socketPath_(socketPathFor(dataFolder)) {
    QString lockPath = lockPathFor(dataFolder);
    lockFd_ = openLock(lockPath);
    if (lockFd_ < 0) {
        // A data folder nothing can be written into: the lock of this folder lies in the runtime folder,
        // where every start on this folder looks for it in turn.
        lockPath = spareLockPathFor(dataFolder);
        if (!lockPath.isEmpty()) lockFd_ = openLock(lockPath);
    }
    if (lockFd_ < 0) return; // cannot tell; start anyway, as before
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        // Later starts check that the socket they reach is this process's.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(lockFd_, 0) != 0 || ::pwrite(lockFd_, pid.constData(), size_t(pid.size()), 0) < 0)
            qWarning("VELDRIN: cannot note the running copy in %s", fsname::encode(lockPath).constData());
        listen();
        return;
    }
    holder_ = lockHolder(lockFd_);
    ::close(lockFd_);
    lockFd_ = -1;
    // Another copy holds the lock, so it is alive; two copies would fight over the catalog.
    primary_ = false;
    if (socketPath_.isEmpty()) {
        error_ = QStringLiteral("找不到只属于本用户的文件夹来放置连接");
    } else if (!askRunningCopy(paths)) {
        if (error_.isEmpty()) error_ = QStringLiteral("正在运行的 Veldrin 没有应答");
    }
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

void SingleInstance::listen() {
    if (socketPath_.isEmpty()) {
        error_ = QStringLiteral("找不到只属于本用户的文件夹来放置连接");
        return;
    }
    server_ = new QLocalServer(this);
    // We hold the lock, so a socket file left here belongs to a copy that is gone.
    QLocalServer::removeServer(socketPath_);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        error_ = QStringLiteral("%1: %2").arg(socketPath_, server_->errorString());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection())
            serve(peer);
    });
}

void SingleInstance::serve(QLocalSocket* peer) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    if (peers_ >= kMaxPeers) {
        peer->abort();
        peer->deleteLater();
        return;
    }
    ++peers_;
    connect(peer, &QObject::destroyed, this, [this] { --peers_; });
    // Qt reads no further ahead than one message may be long.
    peer->setReadBufferSize(kMaxReceived + 1);
    QTimer::singleShot(kPeerDeadlineMs, peer, [peer] {
        peer->abort();
        peer->deleteLater();
    });
    // Lines: "open <base64 path>" any number of times, then "raise", which ends the message. A peer that
    // sends more than a message may hold is cut off before anything of it is used.
    auto pending = std::make_shared<QByteArray>();
    auto paths = std::make_shared<QStringList>();
    auto received = std::make_shared<qint64>(0);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, pending, paths, received] {
        if (peer->state() != QLocalSocket::ConnectedState) return;
        const QByteArray bytes = peer->read(kMaxReceived - *received + 1);
        *received += bytes.size();
        if (*received > kMaxReceived) {
            peer->abort();
            peer->deleteLater();
            return;
        }
        *pending += bytes;
        qsizetype end;
        while ((end = pending->indexOf('\n')) >= 0) {
            const QByteArray line = pending->left(end);
            pending->remove(0, end + 1);
            if (line == "raise") {
                // Taken: the start that sent it may end now, and says so only once it hears this. The rest
                // of the connection is not read: one message, one raise.
                take(*paths);
                peer->write("ok\n");
                peer->disconnectFromServer();
                return;
            }
            if (const QString path = startargs::pathOfLine(line); !path.isEmpty()) *paths << path;
        }
        if (pending->size() > startargs::kMaxLine) {
            peer->abort();
            peer->deleteLater();
        }
    });
}

void SingleInstance::take(const QStringList& paths) {
    held_ << paths;
    // From the event loop, never from inside the socket's own signals (see the header).
    if (delivering_ && held_.size() == 1)
        QMetaObject::invokeMethod(this, &SingleInstance::deliver, Qt::QueuedConnection);
}

void SingleInstance::startDelivering() {
    if (delivering_) return;
    delivering_ = true;
    if (!held_.isEmpty()) QMetaObject::invokeMethod(this, &SingleInstance::deliver, Qt::QueuedConnection);
}

void SingleInstance::deliver() {
    // Taken out first: what the signals start (the viewer, a message box) may let a later request in.
    const QList<QStringList> requests = std::exchange(held_, {});
    for (const QStringList& handed : requests) {
        if (!handed.isEmpty()) emit openRequested(handed);
        emit raiseRequested();
    }
}

bool SingleInstance::askRunningCopy(const QStringList& paths) {
    QByteArray message;
    for (const QString& path : paths) {
        const QByteArray line = startargs::openLine(path);
        if (line.size() > startargs::kMaxLine || message.size() + line.size() > startargs::kMaxMessage) break;
        message += line;
    }
    message += "raise\n";
    // The running copy may be starting up itself and not listen yet.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kConnectTimeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(500)) {
            // Only a running copy of ours gets the paths: nothing else may learn which files the user opens.
            if (!isOurRunningCopy(socket, holder_)) {
                socket.abort();
                error_ = QStringLiteral("%1 不属于正在运行的 Veldrin").arg(socketPath_);
                return false;
            }
            socket.write(message);
            if (!socket.waitForBytesWritten(1000)) {
                socket.abort();
            } else {
                // The running copy answers once the paths are in its queue; only then were they handed over.
                QByteArray answer;
                QElapsedTimer waited;
                waited.start();
                while (!answer.contains('\n') && socket.state() == QLocalSocket::ConnectedState &&
                       waited.elapsed() < kAnswerTimeoutMs) {
                    socket.waitForReadyRead(int(std::max<qint64>(1, kAnswerTimeoutMs - waited.elapsed())));
                    answer += socket.readAll();
                }
                answer += socket.readAll();
                if (answer.startsWith("ok\n")) return true;
                // Still connected: it took the message but does not answer, and may take it yet; sent again,
                // the paths could open twice.
                if (socket.state() == QLocalSocket::ConnectedState) {
                    socket.abort();
                    return false;
                }
                // Cut off unanswered (too many at once): nothing of it was taken, so it is sent again.
            }
        }
        QThread::msleep(100);
    }
    return false;
}
