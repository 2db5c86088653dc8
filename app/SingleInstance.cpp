#include "app/SingleInstance.h"

#include "app/StartArguments.h"
#include "core/FsName.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kConnectTimeoutMs = 5000;

QString socketNameFor(const QString& folder) {
    const QString inFolder = folder + QStringLiteral("veldrin.sock");
    // A socket path is limited to about 100 bytes; deep data folders get a hashed name in the temp folder.
    if (fsname::encode(inFolder).size() < 100) return inFolder;
    return QStringLiteral("veldrin-") +
           QString::fromLatin1(
               QCryptographicHash::hash(fsname::encode(folder), QCryptographicHash::Sha1).toHex().left(16));
}

} // namespace

SingleInstance::SingleInstance(const QString& dataFolder, const QStringList& paths, QObject* parent)
    : QObject(parent), folder_(dataFolder), socketName_(socketNameFor(dataFolder)) {
    const QByteArray lockPath = fsname::encode(dataFolder + QStringLiteral("veldrin.lock"));
    lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return; // cannot tell; start anyway, as before
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        listen();
        return;
    }
    ::close(lockFd_);
    lockFd_ = -1;
    // Another copy holds the lock, so it is alive; two copies would fight over the catalog.
    primary_ = false;
    if (!askRunningCopy(paths)) qWarning("VELDRIN already runs for %s but did not answer", qPrintable(dataFolder));
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

void SingleInstance::listen() {
    server_ = new QLocalServer(this);
    // We hold the lock, so a socket file left here belongs to a copy that is gone.
    QLocalServer::removeServer(socketName_);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketName_)) return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            // Lines: "open <base64 path>" any number of times, then "raise". A peer that sends more than a
            // message may hold is cut off.
            auto pending = std::make_shared<QByteArray>();
            auto paths = std::make_shared<QStringList>();
            auto received = std::make_shared<qint64>(0);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer, pending, paths, received] {
                const QByteArray bytes = peer->readAll();
                *received += bytes.size();
                *pending += bytes;
                qsizetype end;
                while ((end = pending->indexOf('\n')) >= 0) {
                    const QByteArray line = pending->left(end);
                    pending->remove(0, end + 1);
                    if (line == "raise") {
                        // Told once this reading is over: what opens may run a loop of its own (the viewer
                        // until it is closed), during which the peer goes and its connection is deleted.
                        QMetaObject::invokeMethod(
                            this,
                            [this, opened = std::exchange(*paths, {})] {
                                if (!opened.isEmpty()) emit openRequested(opened);
                                emit raiseRequested();
                            },
                            Qt::QueuedConnection);
                    } else if (const QString path = startargs::pathOfLine(line); !path.isEmpty()) {
                        *paths << path;
                    }
                }
                if (pending->size() > startargs::kMaxLine || *received > startargs::kMaxMessage + 16) {
                    pending->clear();
                    paths->clear();
                    peer->abort();
                }
            });
        }
    });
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
        socket.connectToServer(socketName_);
        if (socket.waitForConnected(500)) {
            socket.write(message);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (sent) return true;
        }
        QThread::msleep(100);
    }
    return false;
}
