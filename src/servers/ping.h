#pragma once

#include <qcoro/qcorotask.h>
#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "api/models.h"
#include "servers/ping_options.h"

namespace qvarn {

// Whole milliseconds; empty when the server gave no answer.
using Latency = std::optional<int>;

// The latest measurement of every probed server. Replaced as a whole on every change.
struct PingState {
    // Server id → latency. A server that was never probed has no entry.
    std::map<qint64, Latency> results;
    // A probe run is in progress.
    bool busy = false;

    // Empty both for a server that was never probed and for one that gave no answer.
    Latency latencyOf(qint64 serverId) const;

    bool operator==(const PingState&) const = default;
};

// Whether a failed connection attempt still shows that the host is there: it refused or reset
// the connection instead of staying silent.
bool isRefusedOrReset(QAbstractSocket::SocketError error, const QString& message);

// Measures how quickly servers accept a TCP connection and keeps the latest run's results.
class PingNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    using EndpointOf = std::function<QString(const ServerDto&)>;

    explicit PingNotifier(PingOptions options = {}, QObject* parent = nullptr);

    const PingState& state() const { return _state; }
    // Publishes a new state; watchers are told even when it equals the old one.
    void setState(PingState next);

    bool busy() const { return _state.busy; }
    // For QML, which has no empty integer: -1 when the server has no measurement.
    Q_INVOKABLE int latencyMs(qint64 serverId) const;

    // Probes every server at once (as many at a time as the system has descriptors for) and
    // replaces all results when the last probe is done.
    // Returns at once, probing nothing, while another run is in progress.
    QCoro::Task<> probeAll(QList<ServerDto> servers, EndpointOf endpointOf);

    // The server with the lowest measured latency (the first of equals); the first server of
    // the list when none of them has a measurement; none for an empty list.
    std::optional<ServerDto> bestServer(const QList<ServerDto>& servers) const;

Q_SIGNALS:
    void changed();

private:
    struct ProbeRun;
    // Probes the run's servers not yet started, one after another, until none is left.
    static QCoro::Task<> _probeInTurn(std::shared_ptr<ProbeRun> run);
    // Static so that probes still in flight never reach back into a notifier that has gone.
    static QCoro::Task<Latency> _probe(QString endpoint, PingOptions options);
    static QCoro::Task<Latency> _probePort(QString host, int port, PingOptions options);

    PingOptions _options;
    PingState _state;
};

}  // namespace qvarn
