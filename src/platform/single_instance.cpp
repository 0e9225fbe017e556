#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include "platform/debug_log.h"

namespace qvarn {

QString SingleInstance::nameForCurrentUser() {
    // The home folder tells users apart on every system without asking for the account name;
    // hashed, so the name has no characters a socket name cannot hold.
    const QByteArray home = QDir::homePath().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(home, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("qvarn-") + QString::fromLatin1(digest.left(24));
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), _name(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
    if (handOver()) {
        return false;
    }
    if (listen()) {
        return true;
    }
    // Another start won the race between our look and our listen: it is the instance now.
    return !handOver() && listen();
}

bool SingleInstance::handOver() {
    QLocalSocket socket;
    socket.connectToServer(_name);
    if (!socket.waitForConnected(handOverLimitMs)) {
        return false;
    }
    socket.write(showRequest);
    socket.waitForBytesWritten(handOverLimitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(handOverLimitMs);
    }
    return true;
}

bool SingleInstance::listen() {
    _server = std::make_unique<QLocalServer>();
    // Only this user may reach the socket.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_name)) {
        // Nobody answered on the name, so whatever holds it was left by a run that ended.
        QLocalServer::removeServer(_name);
        if (!_server->listen(_name)) {
            debugLog("[instance] cannot listen on " + _name + ": " + _server->errorString());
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
