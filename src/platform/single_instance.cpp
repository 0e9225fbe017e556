#include "platform/single_instance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include "platform/debug_log.h"
#include "platform/user_identity.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace qvarn {

namespace {

const QString kTag = QStringLiteral("[instance] ");

}  // namespace

#ifdef Q_OS_WIN
// A mutex in the session's own namespace, named like the socket.
class SingleInstance::InstanceMutex {
public:
    explicit InstanceMutex(const QString& name) {
        const std::wstring mutexName = (QStringLiteral("Local\\") + name).toStdWString();
        _handle = CreateMutexW(nullptr, FALSE, mutexName.c_str());
        _first = _handle != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    }
    ~InstanceMutex() {
        if (_handle != nullptr) {
            CloseHandle(_handle);
        }
    }
    InstanceMutex(const InstanceMutex&) = delete;
    InstanceMutex& operator=(const InstanceMutex&) = delete;
    // False when another start of this user in this session made it first.
    bool first() const { return _first; }

private:
    HANDLE _handle = nullptr;
    bool _first = false;
};
#else
// Elsewhere a socket name can be listened on only once, which is claim enough.
class SingleInstance::InstanceMutex {
public:
    explicit InstanceMutex(const QString&) {}
    bool first() const { return true; }
};
#endif

QString SingleInstance::nameForCurrentUser() {
    // The user's identity (a SID or a uid) has no character a socket or mutex name cannot hold.
    return QStringLiteral("qvarn-") + currentUserIdentity();
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : SingleInstance(std::move(name), std::make_shared<SystemPeerIdentity>(), parent) {}

SingleInstance::SingleInstance(QString name, std::shared_ptr<const LocalPeerIdentity> peers,
                               QObject* parent)
    : QObject(parent), _name(std::move(name)), _peers(std::move(peers)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
    _mutex = std::make_unique<InstanceMutex>(_name);
    HandOver outcome = _mutex->first() ? handOver() : handOverToStartingInstance();
    if (outcome == HandOver::delivered) {
        return false;
    }
    if (outcome == HandOver::foreignListener) {
        debugLog(
            kTag +
            QStringLiteral("the listener on %1 is not this user's; starting anyway").arg(_name));
        return true;
    }
    if (!_mutex->first()) {
        debugLog(kTag +
                 QStringLiteral("another start holds %1 but does not answer; starting anyway")
                     .arg(_name));
        return true;
    }
    if (listen()) {
        return true;
    }
    // Another start won the race between our look and our listen: it is the instance now.
    outcome = handOver();
    if (outcome == HandOver::delivered) {
        return false;
    }
    if (!listen()) {
        debugLog(kTag + QStringLiteral("cannot listen on %1; starting without it").arg(_name));
    }
    return true;
}

SingleInstance::HandOver SingleInstance::handOver() {
    QLocalSocket socket;
    socket.connectToServer(_name);
    if (!socket.waitForConnected(handOverLimitMs)) {
        return HandOver::nobodyListens;
    }
    const QString listener = _peers->listenerIdentity(socket);
    if (listener.isEmpty() || listener != currentUserIdentity()) {
        socket.abort();
        return HandOver::foreignListener;
    }
    socket.write(showRequest);
    socket.waitForBytesWritten(handOverLimitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(handOverLimitMs);
    }
    return HandOver::delivered;
}

// The start that holds the mutex may not listen yet; it is given the hand-over limit to do so.
SingleInstance::HandOver SingleInstance::handOverToStartingInstance() {
    const QDeadlineTimer deadline(handOverLimitMs);
    HandOver outcome = handOver();
    while (outcome == HandOver::nobodyListens && !deadline.hasExpired()) {
        QThread::msleep(50);
        outcome = handOver();
    }
    return outcome;
}

bool SingleInstance::listen() {
    _server = std::make_unique<QLocalServer>();
    // Only this user may reach the socket.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_name)) {
        // Nobody answered on the name, so whatever holds it was left by a run that ended.
        QLocalServer::removeServer(_name);
        if (!_server->listen(_name)) {
            debugLog(kTag + "cannot listen on " + _name + ": " + _server->errorString());
            _server.reset();
            return false;
        }
    }
    connect(_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Requests are one short line; anything else is ignored.
            while (socket->canReadLine()) {
                if (socket->readLine(64) == QByteArray(showRequest)) {
                    Q_EMIT activationRequested();
                }
            }
            if (socket->bytesAvailable() > 64) {
                socket->abort();
            }
        });
    }
}

}  // namespace qvarn
