#pragma once

#include <qcoro/qcorotask.h>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "vpn/stelm/physical_route.h"
#include "vpn/tunnel_engine.h"

class QNetworkDatagram;
class QUdpSocket;
class QWebSocket;

namespace qvarn {

class ChildProcess;
class ProcessRunner;
class Sleeper;
class SystemInfo;

// Upper bounds for waits on things outside the client. None of them is reached in normal use;
// they keep a tool or a relay that never answers from stalling the engine for good.
struct StelmLimits {
    // Each run of netsh, route, powershell, ping or taskkill.
    std::chrono::milliseconds toolTimeout{30000};
    // Opening the white-mode WebSocket (TCP, TLS and the upgrade together).
    std::chrono::milliseconds webSocketOpenTimeout{20000};
    // Waiting for the relay to answer our close at shutdown.
    std::chrono::milliseconds webSocketCloseTimeout{2000};
};

// Brings a Stelm tunnel up and down on Windows: writes stelm0.conf, pins host routes to the
// server through the physical uplink, starts stelm.exe from the client's own folder, makes its
// adapter the default route and DNS server, and checks that the tunnel answers. In white mode
// it also carries the local UDP <-> WebSocket bridge that stelm.exe talks to instead of the
// server. One object for the whole run; every operation runs on the main event loop.
class StelmWindows : public QObject, public TunnelEngine {
    Q_OBJECT

public:
    StelmWindows(ProcessRunner& processes, SystemInfo& system, Sleeper& sleeper,
                 StelmLimits limits = {}, QObject* parent = nullptr);
    ~StelmWindows() override;

    // Completes when the tunnel is up and answers; fails with a StateError written for the
    // user, or with the system's own error when stelm.exe cannot be started or its
    // configuration file cannot be written.
    QCoro::Task<> connect(QString link);
    // The same through the local bridge to `wsUrl`; fails also with the first WebSocket
    // connection's own error.
    QCoro::Task<> connectWhite(QString link, QString wsUrl);
    // A "stelmwhite" configuration with a relay goes through the bridge; every other one,
    // also a "stelmwhite" one without a relay, connects directly.
    QCoro::Task<> connect(TunnelConfigDto config) override;
    // Removes every trace of the tunnel this engine made, and ends every stelm.exe. Never
    // fails.
    QCoro::Task<> disconnect() override;
    QCoro::Task<> stop() override { return disconnect(); }
    // The client is ending. A direct tunnel is left running, as every tunnel outlives the
    // client until the next start removes it. A white-mode tunnel cannot: its bridge lives in
    // this process, so stelm.exe would carry the user's traffic into a dead end. It is taken
    // down here (program ended, bridge closed, host routes removed) without waiting for any
    // tool, since nothing may hold up the exit.
    void releaseOnExit() override;

    // For tests and diagnostics.
    QStringList pinnedIps() const { return _pinnedIps; }
    bool hasProcess() const { return _process != nullptr; }
    // The local port stelm.exe sends to in white mode; 0 without a bridge.
    quint16 bridgePort() const;
    bool bridgeConnected() const;
    // Bytes queued on the WebSocket that the relay has not taken yet.
    qint64 bridgeBacklog() const;
    struct BridgeStats {
        quint64 received = 0;   // datagrams from stelm.exe since the bridge started
        quint64 dropped = 0;    // of those, lost: no WebSocket, or too much still unsent
        quint64 foreign = 0;    // datagrams from any other local sender, all dropped
        quint64 oversized = 0;  // relay messages too large for a datagram, dropped
    };
    BridgeStats bridgeStats() const { return _bridgeStats; }

private:
    struct WebSocketDeleter {
        void operator()(QWebSocket* socket) const;
    };
    using WebSocketPtr = std::unique_ptr<QWebSocket, WebSocketDeleter>;

    // Engine (stelm_windows.cpp).
    QCoro::Task<QStringList> resolve(QString host);
    QCoro::Task<> bringUp(QString endpoint, QString link, QStringList serverIps);
    QCoro::Task<> pin(QStringList ips, std::optional<PhysicalRoute> route = std::nullopt);
    QCoro::Task<std::optional<PhysicalRoute>> physicalRoute();
    QCoro::Task<std::optional<int>> waitForAdapter(QString clientIp);
    QCoro::Task<bool> tunnelReachable(QString gateway);
    QCoro::Task<> run(QString program, QStringList arguments);
    QString configPath() const;

    // Bridge (stelm_bridge.cpp).
    QCoro::Task<quint16> startBridge(QString url);
    QCoro::Task<> connectWs();
    void scheduleReconnect();
    QCoro::Task<> reconnectLoop(quint64 generation);
    QCoro::Task<> shutdownBridge();
    void forwardDatagrams();
    void forwardMessage(const QByteArray& message);
    // Whether the datagram comes from stelm.exe: the first sender on this bridge.
    bool acceptSender(const QNetworkDatagram& datagram);
    void watchForLoss(QWebSocket* ws);
    void onWebSocketFailed(QWebSocket* socket, const QString& logLine);

    ProcessRunner& _processes;
    SystemInfo& _system;
    Sleeper& _sleeper;
    StelmLimits _limits;

    std::unique_ptr<ChildProcess> _process;
    QStringList _pinnedIps;

    std::unique_ptr<QUdpSocket> _udpSocket;
    WebSocketPtr _ws;
    // Bytes handed to _ws that have not reached the network yet (its own bytesToWrite() misses
    // what TLS has already encrypted).
    qint64 _wsQueued = 0;
    QString _wsUrl;
    bool _stopped = false;
    bool _reconnecting = false;
    QHostAddress _peerAddress;
    quint16 _peerPort = 0;
    BridgeStats _bridgeStats;
    // Moves on with every bridge start and shutdown, so a reconnect loop or a WebSocket
    // opening from an earlier bridge never touches the current one.
    quint64 _bridgeGeneration = 0;
};

}  // namespace qvarn
