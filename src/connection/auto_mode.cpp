#include "connection/auto_mode.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "api/exceptions.h"
#include "base/resume_gate.h"
#include "base/state_error.h"
#include "connection/connect_flow.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/tcp_connect.h"
#include "platform/timers.h"
#include "servers/auto_mode_settings.h"
#include "servers/ping.h"
#include "servers/transport_pref.h"
#include "vpn/vpn_service.h"

namespace qvarn {

namespace {

constexpr std::chrono::seconds firstHealthProbe{6};
constexpr std::chrono::milliseconds recoverySettle{800};
constexpr std::chrono::seconds sweepPause{30};
constexpr int pinnedAttempts = 3;
constexpr int maxSweeps = 2;

// Arms `timer` to abort the reply after `limit` when started.
void abortOnTimeout(QTimer& timer, std::chrono::milliseconds limit, QNetworkReply* reply) {
    timer.setSingleShot(true);
    timer.setInterval(limit);
    QObject::connect(&timer, &QTimer::timeout, reply, &QNetworkReply::abort);
}

// One connectivity-check page: a fresh client, a plain GET, the body read to its end. True for
// status 204 or 200; false for any other status or any failure.
QCoro::Task<bool> pageAnswers(QUrl url, HealthProbeOptions limits,
                              std::optional<QSslConfiguration> tls) {
    ResumeGate gate;
    QTimer connectTimer;
    QTimer requestTimer;
    QTimer responseTimer;
    QTimer idleTimer;
    QNetworkAccessManager client;
    client.setProxy(QNetworkProxy::NoProxy);
    client.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    if (tls) {
        request.setSslConfiguration(*tls);
    }
    QNetworkReply* reply = client.get(request);

    abortOnTimeout(connectTimer, limits.connectLimit, reply);
    abortOnTimeout(requestTimer, limits.requestLimit, reply);
    abortOnTimeout(responseTimer, limits.responseLimit, reply);
    abortOnTimeout(idleTimer, limits.idleLimit, reply);
    const auto stopTimers = [&] {
        connectTimer.stop();
        requestTimer.stop();
        responseTimer.stop();
        idleTimer.stop();
    };
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &connectTimer,
                     [&] { connectTimer.start(); });
    QObject::connect(reply, &QNetworkReply::encrypted, &connectTimer, [&] { connectTimer.stop(); });
    QObject::connect(reply, &QNetworkReply::requestSent, &connectTimer, [&] {
        connectTimer.stop();
        requestTimer.stop();
        responseTimer.start();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &connectTimer, [&] {
        stopTimers();
        idleTimer.start();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &connectTimer, [&] {
        reply->readAll();
        if (idleTimer.isActive()) {
            idleTimer.start();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &connectTimer, [&] {
        stopTimers();
        gate.open();
    });
    requestTimer.start();
    if (reply->isFinished()) {
        gate.open();
    }
    co_await gate.wait();

    QObject::disconnect(reply, nullptr, &connectTimer, nullptr);
    stopTimers();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool answered =
        reply->error() == QNetworkReply::NoError && (status == 204 || status == 200);
    reply->abort();
    co_return answered;
}

QCoro::Task<bool> trafficFlows(std::optional<QString> gateway, PublicEndpoints endpoints,
                               HealthProbeOptions limits, std::optional<QSslConfiguration> tls) {
    if (gateway &&
        co_await AutoModeController::tcpProbe(*gateway, limits.gatewayPort, limits.tcpLimit)) {
        co_return true;
    }
    if (co_await AutoModeController::tcpProbe(endpoints.internetProbeHost,
                                              endpoints.internetProbePort, limits.tcpLimit)) {
        co_return true;
    }
    for (const QUrl& url : endpoints.connectivityCheckUrls) {
        if (co_await pageAnswers(url, limits, tls)) {
            co_return true;
        }
    }
    co_return false;
}

// Recovery stops quietly on these: another attempt cannot help.
bool endsRecovery(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NoSubscriptionException&) {
        return true;
    } catch (const DeviceLimitException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// How one connection attempt ended: its failure, or none when it succeeded.
struct Attempt {
    std::exception_ptr failure;
};

QCoro::Task<Attempt> attempt(QCoro::Task<> connecting) {
    try {
        co_await connecting;
    } catch (...) {
        co_return Attempt{std::current_exception()};
    }
    co_return Attempt{};
}

}  // namespace

QString autoModePhaseName(AutoModePhase phase) {
    switch (phase) {
        case AutoModePhase::idle:
            return QStringLiteral("idle");
        case AutoModePhase::monitoring:
            return QStringLiteral("monitoring");
        case AutoModePhase::reconnecting:
            return QStringLiteral("reconnecting");
        case AutoModePhase::failedOver:
            return QStringLiteral("failedOver");
        case AutoModePhase::exhausted:
            return QStringLiteral("exhausted");
    }
    return QStringLiteral("idle");
}

void AutoModeStatusNotifier::set(AutoModeStatus status) {
    _state = std::move(status);
    Q_EMIT changed();
}

AutoModeController::AutoModeController(AutoModeContext context, HealthProbeOptions probe,
                                       ConnectStep connect, QObject* parent)
    : QObject(parent), _context(std::move(context)), _probe(probe), _connect(std::move(connect)) {
    if (!_connect) {
        _connect = [](ConnectContext connecting, ServerDto server) {
            return connectToServer(std::move(connecting), std::move(server));
        };
    }
}

AutoModeController::~AutoModeController() {
    dispose();
}

void AutoModeController::start() {
    if (_vpnSubscription) {
        return;
    }
    // A state is handled on a later turn of the event loop, by then a run may have ended: the
    // error of its last failed attempt would otherwise reach an idle, armed controller and start
    // the next run, and so on without end. So each state is marked when it is published, while
    // it is still known whether a run was active, and delivered queued with that mark.
    const int epoch = _subscriptionEpoch;
    _vpnSubscription = QObject::connect(
        &VpnService::instance(), &VpnService::stateStream, this,
        [this, epoch](VpnState state) {
            const bool byOwnRun = _recovering;
            QMetaObject::invokeMethod(
                this,
                [this, epoch, state, byOwnRun] {
                    if (epoch == _subscriptionEpoch) {
                        onVpnState(state, byOwnRun);
                    }
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

void AutoModeController::dispose() {
    QObject::disconnect(_vpnSubscription);
    _vpnSubscription = {};
    ++_subscriptionEpoch;
    stopHealthCheck();
}

void AutoModeController::noteManualConnect() {
    ++_generation;
    _userStopped = false;
    _tried.clear();
    _sweeps = 0;
    _healthFailures = 0;
    setStatus({});
}

void AutoModeController::noteManualDisconnect() {
    ++_generation;
    _userStopped = true;
    stopHealthCheck();
    _recovering = false;
    setStatus({});
}

void AutoModeController::onVpnState(VpnState state, bool byOwnRun) {
    switch (state) {
        case VpnState::connecting:
            stopHealthCheck();
            return;
        case VpnState::connected: {
            _healthFailures = 0;
            _userStopped = false;
            startHealthCheck();
            const std::optional<TunnelConfigDto>& config = VpnService::instance().currentConfig();
            setStatus({AutoModePhase::monitoring, std::nullopt,
                       serverCodeFor(config ? std::optional(config->server_id) : std::nullopt)});
            return;
        }
        case VpnState::disconnected:
        case VpnState::error:
            stopHealthCheck();
            // A run's own attempts fail and disconnect on purpose; only a drop it did not
            // cause starts a recovery.
            if (!_userStopped && !_recovering && !byOwnRun) {
                scheduleRecovery(QStringLiteral("tunnel ") + vpnStateName(state),
                                 /*retrySameFirst=*/true);
            }
            return;
    }
}

void AutoModeController::startHealthCheck() {
    stopHealthCheck();
    _healthTimer = _context.timers.singleShot(firstHealthProbe, [this] {
        runHealthProbe();
        // The period is read now; a changed setting applies from the next connection on.
        _healthTimer = _context.timers.periodic(healthInterval(), [this] { runHealthProbe(); });
    });
}

void AutoModeController::stopHealthCheck() {
    _healthTimer.reset();
}

QCoro::Task<> AutoModeController::runHealthProbe() {
    if (_recovering || VpnService::instance().state() != VpnState::connected) {
        co_return;
    }
    QPointer<AutoModeController> self(this);
    // Probes may overlap (a tick does not wait for the previous probe); they share the counter.
    const bool healthy = co_await probeInternet();
    if (!self) {
        co_return;
    }
    if (healthy) {
        if (_healthFailures > 0) {
            debugLog(QStringLiteral("[auto] health probe recovered"));
        }
        _healthFailures = 0;
        _tried.clear();
        _sweeps = 0;
        co_return;
    }
    ++_healthFailures;
    const int threshold = healthFailThreshold();
    debugLog(
        QStringLiteral("[auto] health probe failed (%1/%2)").arg(_healthFailures).arg(threshold));
    if (_healthFailures < threshold) {
        co_return;
    }
    _healthFailures = 0;
    if (failoverEnabled()) {
        scheduleRecovery(QStringLiteral("health check failed %1x").arg(threshold),
                         /*retrySameFirst=*/false);
    } else {
        debugLog(QStringLiteral("[auto] health failed but failover is disabled by user"));
    }
}

QCoro::Task<bool> AutoModeController::probeInternet() {
    // Everything the probe needs is taken now: it must not reach back into the controller once
    // it waits.
    const std::optional<TunnelConfigDto>& config = VpnService::instance().currentConfig();
    std::optional<QString> gateway;
    if (config && config->isAwg() && !config->wg_address.isEmpty()) {
        gateway = wgGatewayOf(config->wg_address);
    }
    co_return co_await trafficFlows(std::move(gateway), _context.publicEndpoints, _probe,
                                    _context.tlsConfiguration);
}

QCoro::Task<bool> AutoModeController::tcpProbe(QString host, quint16 port,
                                               std::chrono::milliseconds limit) {
    try {
        co_return (co_await connectTcp(std::move(host), port, limit)).connected;
    } catch (...) {
        co_return false;
    }
}

std::optional<QString> AutoModeController::wgGatewayOf(const QString& address) {
    const QStringList parts = address.section(QLatin1Char('/'), 0, 0).split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    return parts.mid(0, 3).join(QLatin1Char('.')) + QStringLiteral(".1");
}

void AutoModeController::scheduleRecovery(const QString& reason, bool retrySameFirst) {
    if (_recovering) {
        return;  // the running recovery is not restarted
    }
    recoveryTask(reason, retrySameFirst);
}

QCoro::Task<> AutoModeController::recoveryTask(QString reason, bool retrySameFirst) {
    const int generation = _generation;
    const quint64 run = ++_lastRun;
    _recovering = true;
    _recoveryRun = run;
    ++_runsUnderWay;
    QPointer<AutoModeController> self(this);
    const Cancelled cancelled = [self, generation] {
        return !self || self->_userStopped || self->_generation != generation;
    };
    try {
        co_await recover(std::move(reason), retrySameFirst, cancelled);
    } catch (...) {
        // Every step handles its own failures; whatever slips through still ends the run.
    }
    if (!self) {
        co_return;
    }
    --_runsUnderWay;
    if (_recoveryRun == run) {
        _recovering = false;
    }
}

QCoro::Task<> AutoModeController::recover(QString reason, bool retrySameFirst,
                                          Cancelled cancelled) {
    QPointer<AutoModeController> self(this);
    publishUnless(cancelled, {AutoModePhase::reconnecting,
                              QStringLiteral("переподключаемся (%1)").arg(reason), std::nullopt});

    VpnService& vpn = VpnService::instance();
    if (vpn.state() != VpnState::disconnected) {
        try {
            co_await vpn.disconnect();
        } catch (...) {
            // A failed disconnect does not stop the reconnection.
        }
    }
    if (cancelled()) {
        co_return;
    }
    co_await _context.sleeper.sleep(recoverySettle);
    if (cancelled()) {
        co_return;
    }

    const std::optional<ServerDto> pinned = _context.selectedServer.value();
    const QList<ServerDto> servers = co_await safeReadServers();
    if (!self) {
        co_return;
    }
    if (servers.isEmpty()) {
        publishUnless(cancelled, {AutoModePhase::exhausted,
                                  QStringLiteral("нет доступных серверов"), std::nullopt});
        co_return;
    }
    co_await _context.ping.probeAll(servers,
                                    [](const ServerDto& server) { return server.endpoint; });
    if (cancelled()) {
        co_return;
    }
    if (pinned) {
        co_await retryPinned(*pinned, cancelled);
    } else {
        co_await autoFailover(servers, cancelled, retrySameFirst);
    }
}

QCoro::Task<> AutoModeController::retryPinned(ServerDto server, Cancelled cancelled) {
    QPointer<AutoModeController> self(this);
    for (int i = 1; i <= pinnedAttempts; ++i) {
        if (cancelled()) {
            co_return;
        }
        setStatus(
            {AutoModePhase::reconnecting, QStringLiteral("попытка %1 из 3").arg(i), server.code});
        const std::exception_ptr failure =
            (co_await attempt(_connect(_context.connectContext(), server))).failure;
        if (!failure) {
            co_return;
        }
        debugLog(
            QStringLiteral("[auto] pinned retry %1 failed: %2").arg(i).arg(errorText(failure)));
        if (endsRecovery(failure) || !self) {
            co_return;
        }
        // Also after the last attempt, before giving up.
        co_await _context.sleeper.sleep(std::chrono::seconds(i * 2));
        if (!self) {
            co_return;
        }
    }
    publishUnless(cancelled, {AutoModePhase::exhausted,
                              QStringLiteral("не удалось переподключиться"), server.code});
}

QCoro::Task<> AutoModeController::autoFailover(QList<ServerDto> servers, Cancelled cancelled,
                                               bool retrySameFirst) {
    QPointer<AutoModeController> self(this);
    // The configuration stays set after a disconnect, so this is the server that dropped.
    const std::optional<TunnelConfigDto>& config = VpnService::instance().currentConfig();
    const std::optional<qint64> current =
        config ? std::optional<qint64>(config->server_id) : std::nullopt;
    _failedKind.reset();
    for (const ServerDto& server : servers) {
        if (current && server.id == *current) {
            _failedKind = transportKindOf(server);
            break;
        }
    }

    if (retrySameFirst && current) {
        const auto same = std::find_if(servers.begin(), servers.end(),
                                       [&](const ServerDto& s) { return s.id == *current; });
        if (same != servers.end()) {
            if (cancelled()) {
                co_return;
            }
            const ServerDto server = *same;
            setStatus(
                {AutoModePhase::reconnecting, QStringLiteral("повтор подключения"), server.code});
            const std::exception_ptr failure =
                (co_await attempt(_connect(_context.connectContext(), server))).failure;
            if (!failure) {
                co_return;
            }
            debugLog(QStringLiteral("[auto] same-server retry failed: ") + errorText(failure));
            if (endsRecovery(failure) || !self) {
                co_return;
            }
            _tried.insert(server.id);
        }
    } else if (current) {
        // The server in use is not tried again in the first sweep.
        _tried.insert(*current);
    }

    while (_sweeps < maxSweeps) {
        if (cancelled()) {
            co_return;
        }
        const AutoChoice choice = nextCandidate(servers);
        const std::optional<ServerDto>& next = choice.server;
        if (!next) {
            ++_sweeps;
            _tried.clear();
            if (_sweeps >= maxSweeps) {
                break;
            }
            co_await _context.sleeper.sleep(sweepPause * (1 << (_sweeps - 1)));
            if (!self) {
                co_return;
            }
            continue;
        }
        _tried.insert(next->id);
        _context.autoPick.set(AutoPick{next->id, choice.rule});
        setStatus({AutoModePhase::failedOver, QStringLiteral("переключаемся на ") + next->city,
                   next->code, next->city});
        const std::exception_ptr failure =
            (co_await attempt(_connect(_context.connectContext(), *next))).failure;
        if (!failure) {
            co_return;
        }
        debugLog(
            QStringLiteral("[auto] failover to %1 failed: %2").arg(next->code, errorText(failure)));
        if (endsRecovery(failure) || !self) {
            co_return;
        }
        _failedKind = transportKindOf(*next);
    }
    publishUnless(cancelled, {AutoModePhase::exhausted, QStringLiteral("все серверы недоступны"),
                              std::nullopt});
}

std::optional<ServerDto> AutoModeController::pickNextCandidate(
    const QList<ServerDto>& servers) const {
    return nextCandidate(servers).server;
}

AutoChoice AutoModeController::nextCandidate(const QList<ServerDto>& servers) const {
    QList<ServerDto> candidates;
    for (const ServerDto& server : servers) {
        if (!_tried.contains(server.id) && compatible(server)) {
            candidates.append(server);
        }
    }
    return chooseAutoServer(candidates, _context.ping.state(), _context.latestNetworkZone(),
                            _failedKind);
}

bool AutoModeController::compatible(const ServerDto& server) const {
    if (server.type != QLatin1String("xray")) {
        return true;
    }
    const std::optional<QString>& preference = _context.transportPref.state();
    return !preference || server.available_transports.contains(*preference);
}

QCoro::Task<QList<ServerDto>> AutoModeController::safeReadServers() {
    try {
        co_return co_await _context.servers.get();
    } catch (...) {
        co_return QList<ServerDto>();
    }
}

std::optional<QString> AutoModeController::serverCodeFor(std::optional<qint64> serverId) const {
    if (!serverId) {
        return std::nullopt;
    }
    const std::optional<QList<ServerDto>>& servers = _context.servers.value();
    if (!servers) {
        return std::nullopt;
    }
    for (const ServerDto& server : *servers) {
        if (server.id == *serverId) {
            return server.code;
        }
    }
    return std::nullopt;
}

void AutoModeController::setStatus(AutoModeStatus status) {
    _context.status.set(std::move(status));
}

void AutoModeController::publishUnless(const Cancelled& cancelled, AutoModeStatus status) {
    if (!cancelled()) {
        setStatus(std::move(status));
    }
}

std::chrono::seconds AutoModeController::healthInterval() const {
    return std::chrono::seconds(_context.settings.state().healthSeconds);
}

int AutoModeController::healthFailThreshold() const {
    return _context.settings.state().failThreshold;
}

bool AutoModeController::failoverEnabled() const {
    return _context.settings.state().failoverEnabled;
}

}  // namespace qvarn
