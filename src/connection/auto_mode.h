#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api/models.h"
#include "connection/connect_flow.h"
#include "connection/health_probe_options.h"
#include "connection/public_endpoints.h"
#include "servers/auto_choice.h"
#include "state/async_value.h"
#include "state/observable.h"

namespace qvarn {

class AutoModeSettingsNotifier;
class PingNotifier;
class Sleeper;
class TimerHandle;
class Timers;
class TransportPrefNotifier;
enum class VpnState;

enum class AutoModePhase { idle, monitoring, reconnecting, failedOver, exhausted };

// "idle", "monitoring", "reconnecting", "failedOver" or "exhausted".
QString autoModePhaseName(AutoModePhase phase);

// What the automatic mode is doing, as the home screen shows it.
struct AutoModeStatus {
    AutoModePhase phase = AutoModePhase::idle;
    // Short, lower-case Russian text.
    std::optional<QString> message;
    // The code and the city of the server concerned.
    std::optional<QString> serverCode;
    std::optional<QString> serverCity;

    bool operator==(const AutoModeStatus&) const = default;
};

// The current AutoModeStatus for watchers. Only the controller writes it; every write notifies,
// also one equal to the previous status.
class AutoModeStatusNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(QString message READ messageText NOTIFY changed)
    Q_PROPERTY(QString serverCode READ serverCodeText NOTIFY changed)

public:
    explicit AutoModeStatusNotifier(QObject* parent = nullptr) : QObject(parent) {}

    const AutoModeStatus& state() const { return _state; }
    void set(AutoModeStatus status);

    QString phaseName() const { return autoModePhaseName(_state.phase); }
    QString messageText() const { return _state.message.value_or(QString()); }
    QString serverCodeText() const { return _state.serverCode.value_or(QString()); }

Q_SIGNALS:
    void changed();

private:
    AutoModeStatus _state;
};

// Everything the automatic mode reads, waits on and publishes.
struct AutoModeContext {
    // The health checks' timers and the pauses of a recovery.
    Timers& timers;
    Sleeper& sleeper;
    // Where the health probe looks for traffic, and the extra trust for its pages.
    PublicEndpoints publicEndpoints;
    std::optional<QSslConfiguration> tlsConfiguration;
    // The user's pick; a recovery retries it alone.
    const Observable<std::optional<ServerDto>>& selectedServer;
    AsyncValue<QList<ServerDto>>& servers;
    // Measured before a failover, which goes by latency and the latest diagnosis.
    PingNotifier& ping;
    std::function<std::optional<NetworkZone>()> latestNetworkZone;
    const TransportPrefNotifier& transportPref;
    const AutoModeSettingsNotifier& settings;
    AutoModeStatusNotifier& status;
    // The world of a recovery's connect, as it is when the attempt starts.
    std::function<ConnectContext()> connectContext;
    // Where a failover notes the rule that chose its candidate.
    Observable<std::optional<AutoPick>>& autoPick;
};

// Keeps the tunnel working without the user: while it is up, checks at a fixed period that
// traffic flows; when it drops or keeps failing the check, reconnects — to the pinned server
// with three attempts, or with the automatic choice first to the same server and then to the
// others by measured latency, in at most two sweeps. Created once for the run.
//
// Only three fields coordinate the asynchronous work: _recovering keeps a second recovery from
// starting, _generation tells a run that the user has acted since it began, and _userStopped
// disarms the whole thing after a manual disconnect.
class AutoModeController : public QObject {
    Q_OBJECT

public:
    // How a recovery connects to a server; connectToServer unless a test says otherwise.
    using ConnectStep = std::function<QCoro::Task<>(ConnectContext, ServerDto)>;
    // True once the user has acted since the recovery run began.
    using Cancelled = std::function<bool()>;

    explicit AutoModeController(AutoModeContext context, HealthProbeOptions probe = {},
                                ConnectStep connect = {}, QObject* parent = nullptr);
    ~AutoModeController() override;

    // Follows every state change of the VPN service. Does nothing when already following.
    void start();
    // Stops following the service and the health timer. A running recovery goes on.
    void dispose();
    // The user asked for a connection.
    void noteManualConnect();
    // The user is stopping the tunnel.
    void noteManualDisconnect();

    // The steps below are the controller's own; they are reachable so tests can drive one at
    // a time. byOwnRun: the state was published while a recovery run was active, so that run's
    // own attempts (or its disconnect) produced it.
    void onVpnState(VpnState state, bool byOwnRun = false);
    void startHealthCheck();
    void stopHealthCheck();
    QCoro::Task<> runHealthProbe();
    // Whether traffic flows through the tunnel. Never fails.
    QCoro::Task<bool> probeInternet();
    static QCoro::Task<bool> tcpProbe(QString host, quint16 port, std::chrono::milliseconds limit);
    // The .1 address of the tunnel subnet, for "a.b.c.d/n"; none for anything else.
    static std::optional<QString> wgGatewayOf(const QString& address);
    void scheduleRecovery(const QString& reason, bool retrySameFirst);
    QCoro::Task<> recoveryTask(QString reason, bool retrySameFirst);
    QCoro::Task<> retryPinned(ServerDto server, Cancelled cancelled);
    QCoro::Task<> autoFailover(QList<ServerDto> servers, Cancelled cancelled, bool retrySameFirst);
    std::optional<ServerDto> pickNextCandidate(const QList<ServerDto>& servers) const;
    // The next candidate and the rule that chose it.
    AutoChoice nextCandidate(const QList<ServerDto>& servers) const;
    // Whether the transport preference allows the server.
    bool compatible(const ServerDto& server) const;
    QCoro::Task<QList<ServerDto>> safeReadServers();
    std::optional<QString> serverCodeFor(std::optional<qint64> serverId) const;
    void setStatus(AutoModeStatus status);
    std::chrono::seconds healthInterval() const;
    int healthFailThreshold() const;
    bool failoverEnabled() const;

    // For tests and diagnostics.
    int healthFailures() const { return _healthFailures; }
    bool userStopped() const { return _userStopped; }
    bool recovering() const { return _recovering; }
    // Recovery runs that have not returned yet; a run overtaken by the user still finishes the
    // attempt it has under way.
    int runsUnderWay() const { return _runsUnderWay; }
    const QSet<qint64>& tried() const { return _tried; }
    int sweeps() const { return _sweeps; }
    int generation() const { return _generation; }
    bool following() const { return static_cast<bool>(_vpnSubscription); }
    bool healthTimerArmed() const { return _healthTimer != nullptr; }

private:
    // Each run publishes only while the user has not overtaken it.
    void publishUnless(const Cancelled& cancelled, AutoModeStatus status);
    QCoro::Task<> recover(QString reason, bool retrySameFirst, Cancelled cancelled);

    AutoModeContext _context;
    HealthProbeOptions _probe;
    ConnectStep _connect;
    QMetaObject::Connection _vpnSubscription;
    // Raised by dispose(): states still on their way to an old registration are dropped.
    int _subscriptionEpoch = 0;
    std::unique_ptr<TimerHandle> _healthTimer;
    int _healthFailures = 0;
    bool _userStopped = true;
    bool _recovering = false;
    QSet<qint64> _tried;
    // The transport kind of the server that failed last in this recovery: the next candidate
    // is of the other kind when there is one.
    std::optional<TransportKind> _failedKind;
    int _sweeps = 0;
    int _generation = 0;
    // The run that set _recovering; a run overtaken by a manual disconnect must not clear the
    // flag of a run that started after it.
    quint64 _recoveryRun = 0;
    quint64 _lastRun = 0;
    int _runsUnderWay = 0;
};

}  // namespace qvarn
