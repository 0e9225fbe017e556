// The white-mode bridge of StelmWindows: stelm.exe speaks UDP to 127.0.0.1:{port}; every
// datagram goes to the relay as one binary WebSocket message and every binary message comes
// back as one datagram, bytes unchanged.

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <stdexcept>

#include "base/state_error.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "vpn/engine_common.h"
#include "vpn/stelm/awaitable_flag.h"
#include "vpn/stelm/stelm_link.h"
#include "vpn/stelm/stelm_windows.h"

namespace qvarn {

namespace {

using namespace std::chrono_literals;

const QString kTag = QStringLiteral("[stelm-win] ");
constexpr auto kFirstReconnectDelay = 1s;
constexpr auto kLongestReconnectDelay = 5s;
// The largest payload a UDP datagram over IPv4 can carry; a bigger message could never reach
// stelm.exe and is dropped as one lost datagram.
constexpr qsizetype kLargestDatagram = 65507;
// What the WebSocket takes in one message (or frame) before it gives up on the connection: a
// relay that sends a little too much costs one datagram, only a runaway one the connection,
// and nothing is buffered without bound.
constexpr quint64 kLargestMessage = 256 * 1024;
// Unsent bytes a stalled relay may leave queued on the WebSocket. Past this, datagrams are
// dropped as on a congested UDP path; the tunnel's own protocol copes with loss, not with a
// queue that grows without bound.
constexpr qint64 kSendBacklogLimit = 1024 * 1024;

// The bytes a binary message of `payload` bytes takes on the wire from a client: the frame
// header with its extended length and the mask.
qint64 frameSize(qsizetype payload) {
    const qint64 extendedLength = payload > 0xFFFF ? 8 : (payload > 125 ? 2 : 0);
    return 2 + extendedLength + 4 + payload;
}

}  // namespace

quint16 StelmWindows::bridgePort() const {
    return _udpSocket ? _udpSocket->localPort() : 0;
}

bool StelmWindows::bridgeConnected() const {
    return _ws && _ws->state() == QAbstractSocket::ConnectedState;
}

qint64 StelmWindows::bridgeBacklog() const {
    return _ws ? _wsQueued : 0;
}

QCoro::Task<> StelmWindows::connectWhite(QString link, QString wsUrl) {
    QPointer<StelmWindows> self(this);
    if (wsUrl.isEmpty()) {
        throw StateError(QStringLiteral("Пустой ws_url для StelmWhite."));
    }
    if (!stelm::parseStelmLink(link).wellFormed) {
        // Refused before anything is pinned or bound; a merely incomplete link is reported by
        // the bring-up, as for a direct connection.
        throw StateError(stelm::kIncompleteLinkMessage);
    }
    // The relay's own traffic must keep using the physical uplink once the tunnel's half
    // routes are in place.
    const QStringList relayIps = co_await resolve(QUrl(wsUrl).host());
    ensureAlive(self);
    co_await pin(relayIps);
    ensureAlive(self);
    const quint16 port = co_await startBridge(wsUrl);
    ensureAlive(self);
    const QString endpoint = QStringLiteral("127.0.0.1:") + QString::number(port);
    co_await bringUp(endpoint, link, QStringList());
}

QCoro::Task<quint16> StelmWindows::startBridge(QString url) {
    QPointer<StelmWindows> self(this);
    // A bridge left from a connection that was never disconnected goes first.
    ++_bridgeGeneration;
    _ws.reset();
    _udpSocket.reset();

    _wsUrl = url;
    _stopped = false;
    _reconnecting = false;
    // A new connection answers whoever speaks first on it, and only them.
    _peerAddress.clear();
    _peerPort = 0;
    _bridgeStats = {};

    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress(QHostAddress::LocalHost), 0)) {
        throw std::runtime_error(socket->errorString().toStdString());
    }
    QObject::connect(socket.get(), &QUdpSocket::readyRead, this, [this] { forwardDatagrams(); });
    const quint16 port = socket->localPort();
    _udpSocket = std::move(socket);

    co_await connectWs();
    ensureAlive(self);
    // A relay's address may carry its access key as user or query: the log names only where it is.
    const QString relay =
        QUrl(url).toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    debugLog(kTag + QStringLiteral("bridge 127.0.0.1:%1 <-> %2").arg(port).arg(relay));
    co_return port;
}

QCoro::Task<> StelmWindows::connectWs() {
    QPointer<StelmWindows> self(this);
    const quint64 generation = _bridgeGeneration;
    _ws = WebSocketPtr(new QWebSocket());
    _ws->setMaxAllowedIncomingFrameSize(kLargestMessage);
    _ws->setMaxAllowedIncomingMessageSize(kLargestMessage);
    _wsQueued = 0;
    QPointer<QWebSocket> ws(_ws.get());

    stelm::AwaitableFlag settled;
    QString failure;
    const auto fail = [&](const QString& reason) {
        if (failure.isEmpty()) {
            failure = reason;
        }
        settled.raise();
    };
    QObject::connect(ws, &QWebSocket::connected, &settled, [this, ws, &settled] {
        // Listen from the first moment, so nothing the relay sends right away is missed.
        QObject::connect(ws, &QWebSocket::binaryMessageReceived, this,
                         [this](const QByteArray& message) { forwardMessage(message); });
        // Over wss this counts encrypted bytes reaching the network, so the queue below the
        // TLS layer counts too.
        QObject::connect(ws, &QWebSocket::bytesWritten, this, [this, ws](qint64 written) {
            if (_ws.get() == ws) {
                _wsQueued = std::max<qint64>(0, _wsQueued - written);
            }
        });
        settled.raise();
    });
    QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &settled,
                     [ws, &fail] { fail(ws->errorString()); });
    QObject::connect(ws, &QWebSocket::disconnected, &settled,
                     [&fail] { fail(QStringLiteral("WebSocket closed while opening")); });
    QObject::connect(ws, &QObject::destroyed, &settled,
                     [&fail] { fail(QStringLiteral("WebSocket closed while opening")); });
    ws->open(QUrl(_wsUrl));

    const bool settledInTime = co_await settled.wait(_limits.webSocketOpenTimeout);
    ensureAlive(self);
    const bool current = generation == _bridgeGeneration && ws && _ws.get() == ws;
    if (current && settledInTime && ws->state() == QAbstractSocket::ConnectedState) {
        // Only an open that held counts as a connection whose loss wants a reconnect: a relay
        // that closes together with its answer fails this attempt and nothing more.
        watchForLoss(ws);
        co_return;
    }
    // Failed, timed out, or the bridge was shut down meanwhile: a late socket is not kept.
    if (current) {
        _ws.reset();
    }
    if (!settledInTime) {
        failure =
            QStringLiteral("no answer within %1 ms").arg(_limits.webSocketOpenTimeout.count());
    }
    throw std::runtime_error(
        (failure.isEmpty() ? QStringLiteral("WebSocket closed while opening") : failure)
            .toStdString());
}

void StelmWindows::watchForLoss(QWebSocket* ws) {
    QObject::connect(
        ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, ws] {
            onWebSocketFailed(ws, kTag + QStringLiteral("ws error: ") + ws->errorString());
        });
    QObject::connect(ws, &QWebSocket::disconnected, this,
                     [this, ws] { onWebSocketFailed(ws, kTag + QStringLiteral("ws closed")); });
}

void StelmWindows::onWebSocketFailed(QWebSocket* socket, const QString& logLine) {
    if (_ws.get() != socket) {
        return;
    }
    // Listening ends with the first error, so the close that follows it is not a second event.
    QObject::disconnect(socket, nullptr, this, nullptr);
    debugLog(logLine);
    scheduleReconnect();
}

void StelmWindows::forwardDatagrams() {
    bool pending = false;
    while (_udpSocket && _udpSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _udpSocket->receiveDatagram();
        if (!datagram.isValid()) {
            return;
        }
        if (!acceptSender(datagram)) {
            // Another local program: it neither reaches the relay nor takes over the answers.
            ++_bridgeStats.foreign;
            continue;
        }
        ++_bridgeStats.received;
        // Until a WebSocket is open, or while the relay does not take what was sent, the
        // datagram is lost, as on any UDP path.
        if (!_ws || _ws->state() != QAbstractSocket::ConnectedState ||
            _wsQueued >= kSendBacklogLimit) {
            ++_bridgeStats.dropped;
            continue;
        }
        _ws->sendBinaryMessage(datagram.data());
        _wsQueued += frameSize(datagram.data().size());
        pending = true;
    }
    // Hand what was queued to the connection now rather than on the next pass of the event
    // loop: one wake-up less per datagram, and the relay gets it sooner.
    if (pending && _ws) {
        _ws->flush();
    }
}

bool StelmWindows::acceptSender(const QNetworkDatagram& datagram) {
    const QHostAddress sender = datagram.senderAddress();
    const quint16 port = static_cast<quint16>(datagram.senderPort());
    if (_peerPort == 0) {
        // The first sender after the bridge started is stelm.exe, which talks to no one else.
        _peerAddress = sender;
        _peerPort = port;
        return true;
    }
    return port == _peerPort && sender.isEqual(_peerAddress, QHostAddress::TolerantConversion);
}

void StelmWindows::forwardMessage(const QByteArray& message) {
    // Nothing to answer before stelm.exe has sent its first datagram.
    if (_peerPort == 0 || _peerAddress.isNull() || !_udpSocket) {
        return;
    }
    if (message.size() > kLargestDatagram) {
        ++_bridgeStats.oversized;  // no datagram can carry it: lost, as on the relay's path
        return;
    }
    _udpSocket->writeDatagram(message, _peerAddress, _peerPort);
}

void StelmWindows::scheduleReconnect() {
    if (_stopped || _reconnecting) {
        return;
    }
    _reconnecting = true;
    _ws.reset();
    reconnectLoop(_bridgeGeneration);
}

QCoro::Task<> StelmWindows::reconnectLoop(quint64 generation) {
    QPointer<StelmWindows> self(this);
    const auto current = [&] { return self && !_stopped && generation == _bridgeGeneration; };
    std::chrono::milliseconds delay = kFirstReconnectDelay;
    while (current()) {
        co_await _sleeper.sleep(delay);
        if (!current()) {
            break;
        }
        QString failure;
        try {
            const QStringList relayIps = co_await resolve(QUrl(_wsUrl).host());
            if (!current()) {
                break;
            }
            co_await pin(relayIps);
            if (!current()) {
                break;
            }
            co_await connectWs();
            debugLog(kTag + QStringLiteral("ws reconnected"));
            break;
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        if (!current()) {
            break;
        }
        debugLog(kTag + QStringLiteral("ws reconnect failed: ") + failure);
        delay = std::clamp<std::chrono::milliseconds>(delay * 2, kFirstReconnectDelay,
                                                      kLongestReconnectDelay);
    }
    if (self && generation == _bridgeGeneration) {
        _reconnecting = false;
    }
}

QCoro::Task<> StelmWindows::shutdownBridge() {
    QPointer<StelmWindows> self(this);
    // Stopped first: the close below must not look like a drop that wants a reconnect. A loop
    // still waiting ends with the bridge, so nothing takes this engine for bridged any more.
    _stopped = true;
    _reconnecting = false;
    ++_bridgeGeneration;
    if (WebSocketPtr ws = std::move(_ws)) {
        QObject::disconnect(ws.get(), nullptr, this, nullptr);
        if (ws->state() == QAbstractSocket::ConnectedState) {
            ws->close();
            if (ws->state() != QAbstractSocket::UnconnectedState) {
                co_await signalWithin(ws.get(), &QWebSocket::disconnected,
                                      _limits.webSocketCloseTimeout);
            }
        }
    }
    if (!self) {
        co_return;
    }
    if (std::unique_ptr<QUdpSocket> socket = std::move(_udpSocket)) {
        socket->close();
    }
}

}  // namespace qvarn
