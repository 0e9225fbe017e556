#pragma once

#include <qcoro/qcorotask.h>
#include <QAbstractSocket>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "diagnosis/diagnosis_endpoints.h"
#include "diagnosis/diagnosis_limits.h"
#include "diagnosis/network_diagnosis_readers.h"

class QNetworkReply;

namespace qvarn {

class Clock;
class HostResolver;
class TimerHandle;
class Timers;
enum class VpnState;

// ProbeGroup lives with the endpoints, whose targets carry it.
enum class ProbeVerdict { ok, dnsBlock, tcpReset, tlsBlock, httpStub, timeout, down };
enum class NetworkZone { open, rknFiltered, whitelistLikely, partial, inconclusive };

// The names as written here ("control", "rknFiltered", "tcpReset" …), for the view and logs.
QString probeGroupName(ProbeGroup group);
QString probeVerdictName(ProbeVerdict verdict);
QString networkZoneName(NetworkZone zone);

struct NetworkProbeResult {
    ProbeGroup group = ProbeGroup::control;
    ProbeVerdict verdict = ProbeVerdict::down;

    bool operator==(const NetworkProbeResult&) const = default;
};

struct NetworkDiagnosis {
    NetworkZone zone = NetworkZone::inconclusive;
    // One per target, in the order of the target table.
    QList<NetworkProbeResult> results;
    // Local time.
    QDateTime finishedAt;

    QList<NetworkProbeResult> inGroup(ProbeGroup group) const;
    int total(ProbeGroup group) const;
    int working(ProbeGroup group) const;
};

struct NetworkDiagnosisState {
    bool loading = false;
    std::optional<NetworkDiagnosis> diagnosis;
    std::optional<QString> error;

    // The same diagnosis with the given loading flag. The error becomes none with clearError,
    // otherwise the given error when there is one, otherwise stays.
    NetworkDiagnosisState copyWith(bool loading, bool clearError = false,
                                   std::optional<QString> error = std::nullopt) const;
};

// The zone of the whole network from the share of working sites per group.
NetworkZone classifyNetwork(const QList<NetworkProbeResult>& results);

// The verdict of a failed TCP connection from the socket's error kind: a reset by the far side
// (the system's "connection reset") is the typical sign of a filter that tears connections
// down; anything else, a refusal or a time limit included, says only that the site is down.
ProbeVerdict tcpFailureVerdict(QAbstractSocket::SocketError error);

// What one diagnosis run needs; shared by the checks of a run, which may outlive the holder.
struct DiagnosisContext {
    DiagnosisEndpoints endpoints;
    DiagnosisLimits limits;
    // The system's resolver when empty.
    std::shared_ptr<HostResolver> resolver;
    // Extra trust for tests and the demo; the system's trust when empty.
    std::optional<QSslConfiguration> tls;
};

// Tells the user what their own network (the provider, without the tunnel) restricts: each
// reference site goes through DNS, TCP, TLS and HTTP and gets one verdict, and the share of
// working sites per group decides the zone. Runs only while the tunnel is down, since the
// tunnel hides the provider; the last diagnosis taken before it stays meanwhile.
//
// `isRunning` keeps a second run from starting; a refresh during a run returns at once.
class NetworkDiagnosisNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasDiagnosis READ hasDiagnosis NOTIFY changed)
    // "open", "rknFiltered" …; empty without a diagnosis.
    Q_PROPERTY(QString zone READ zoneName NOTIFY changed)
    Q_PROPERTY(QDateTime finishedAt READ finishedAt NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)

public:
    using CheckStep =
        std::function<QCoro::Task<NetworkProbeResult>(DiagnosisEndpoints::Target target)>;

    // Test hooks; empty members mean the real thing.
    struct Hooks {
        // The tunnel state; when set, the holder does not follow the VPN service and tests
        // deliver states through onVpnState.
        std::function<VpnState()> vpnState;
        // One site's check in place of checkTargetSafely.
        CheckStep check;
    };

    NetworkDiagnosisNotifier(std::shared_ptr<const DiagnosisContext> context, Timers& timers,
                             Clock& clock, Hooks hooks = {}, QObject* parent = nullptr);
    ~NetworkDiagnosisNotifier() override;

    const NetworkDiagnosisState& state() const { return _state; }

    // Runs one diagnosis unless one is running or the tunnel is not down.
    QCoro::Task<> refresh();
    // Starts refresh without waiting for it (the view's button and the return to the
    // foreground).
    Q_INVOKABLE void startRefresh();
    // Cancels the delayed refresh and stops following the VPN service.
    void dispose();

    // Per group ("control", "neutral", "restricted"); 0 without a diagnosis.
    Q_INVOKABLE int working(const QString& group) const;
    Q_INVOKABLE int total(const QString& group) const;

    bool loading() const { return _state.loading; }
    bool hasDiagnosis() const { return _state.diagnosis.has_value(); }
    QString zoneName() const;
    QDateTime finishedAt() const;
    QString errorText() const { return _state.error.value_or(QString()); }

    // The steps below are the holder's own; they are reachable so tests can drive one at a
    // time.
    void onVpnState(VpnState state);
    bool isRunning() const { return _isRunning; }
    bool refreshPending() const { return _refreshTimer != nullptr; }

    // Never fails: running out of the site's limit is `timeout`, any failure `down`.
    static QCoro::Task<NetworkProbeResult> checkTargetSafely(
        std::shared_ptr<const DiagnosisContext> context, DiagnosisEndpoints::Target target);
    static QCoro::Task<NetworkProbeResult> checkTarget(
        std::shared_ptr<const DiagnosisContext> context, DiagnosisEndpoints::Target target);
    // The IPv4 addresses the encrypted resolver gives for the host; fails on any fault.
    static QCoro::Task<QSet<QString>> resolveDoh(std::shared_ptr<const DiagnosisContext> context,
                                                 QString host);
    // The first 2000 bytes of the body as text; stops receiving once it has them. Fails when
    // the transfer breaks.
    static QCoro::Task<QString> readSnippet(QNetworkReply* response);
    static NetworkProbeResult failedProbe(const DiagnosisEndpoints::Target& target,
                                          ProbeVerdict verdict);

    static constexpr qsizetype snippetBytes = 2000;

Q_SIGNALS:
    void changed();

private:
    void publish(NetworkDiagnosisState state);
    QCoro::Task<NetworkProbeResult> checkOne(DiagnosisEndpoints::Target target);
    VpnState vpnState() const;

    std::shared_ptr<const DiagnosisContext> _context;
    Timers& _timers;
    Clock& _clock;
    Hooks _hooks;
    NetworkDiagnosisState _state;
    bool _isRunning = false;
    QMetaObject::Connection _vpnSubscription;
    std::unique_ptr<TimerHandle> _firstRun;
    std::unique_ptr<TimerHandle> _refreshTimer;
};

}  // namespace qvarn
