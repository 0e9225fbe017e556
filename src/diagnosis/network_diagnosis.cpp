/*
 * Checks each site of the endpoint table by name lookup, TCP, TLS and page request, and sums the
 * verdicts up as one zone for the network. A run begins shortly after construction, two seconds
 * after a VPN disconnect, or by a direct call of refresh(), which starts the checks together and
 * publishes the outcome through changed(). Each check races its own steps against a limit for the
 * whole site. Checks share only the constant context, held by shared_ptr because a check may
 * outlive both its race and the notifier. Throughout, Qt signals open a ResumeGate on which a
 * coroutine waits.
 */
#include "diagnosis/network_diagnosis.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTimer>
#include <QUrlQuery>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "base/resume_gate.h"
#include "diagnosis/network_diagnosis_readers.h"
#include "platform/clock.h"
#include "platform/host_resolver.h"
#include "platform/tcp_connect.h"
#include "platform/timers.h"
#include "vpn/vpn_service.h"

namespace qvarn {

namespace {

using Target = DiagnosisEndpoints::Target;
using std::chrono::milliseconds;

constexpr milliseconds refreshDebounce{2'000};

const QByteArray userAgent = QByteArrayLiteral("Mozilla/5.0 QVARN Network Check");
const QByteArray pageAccept = QByteArrayLiteral("text/html,*/*;q=0.8");
const QByteArray dnsJsonAccept = QByteArrayLiteral("application/dns-json");

// Errors a reply reports for an HTTP status (403, 404, 500 …) rather than for a broken
// transfer: the page still arrived.
bool transportFailed(QNetworkReply::NetworkError error) {
    if (error == QNetworkReply::NoError) {
        return false;
    }
    // Qt numbers the errors of each kind in one contiguous block, so a range test covers the whole
    // kind, the unknown ones included.
    const bool contentStatus =
        error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError;
    const bool serverStatus =
        error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError;
    return !contentStatus && !serverStatus;
}

bool responseHeadArrived(const QNetworkReply& reply) {
    // Qt sets this attribute only once a status line has been parsed, so a reply that failed
    // earlier has no valid value here.
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// The port a check connects to: the page's own, 443 when it names none.
quint16 portOf(const QUrl& url) {
    return static_cast<quint16>(url.port(443));
}

// A TLS handshake with the host's name and the given trust, closed once it has completed.
QCoro::Task<bool> tlsHandshakes(QString host, quint16 port, milliseconds limit,
                                std::optional<QSslConfiguration> tls) {
    // The gate is declared first and so destroyed last, after the timer and the socket whose
    // signals open it.
    ResumeGate gate;
    QTimer deadline;
    QSslSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    if (tls) {
        socket.setSslConfiguration(*tls);
    }
    bool encrypted = false;
    QObject::connect(&socket, &QSslSocket::encrypted, &deadline, [&] {
        encrypted = true;
        gate.open();
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &deadline, [&] { gate.open(); });
    // Certificate errors are not ignored: they open the gate with `encrypted` still false, so an
    // untrusted certificate counts as a failed handshake.
    QObject::connect(&socket, &QSslSocket::sslErrors, &deadline, [&] { gate.open(); });
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&] { gate.open(); });
    deadline.setSingleShot(true);
    // Started before the connection, so the limit also covers the name lookup and the TCP connect.
    deadline.start(limit);
    socket.connectToHostEncrypted(host, port);
    co_await gate.wait();
    // Detached before the abort, so that nothing the socket emits while closing reaches the
    // handlers, which refer to locals of this coroutine.
    QObject::disconnect(&socket, nullptr, &deadline, nullptr);
    deadline.stop();
    socket.abort();
    co_return encrypted;
}

// One GET on a client of its own, with a connection limit and a limit on each step: opening
// the request, waiting for the response head, and whatever the caller reads of the body. A
// limit that runs out aborts the transfer and is remembered. The client and its connection
// are closed with this object.
class LimitedGet {
public:
    enum class Limit { none, connection, step };

    LimitedGet(QNetworkRequest request, const std::optional<QSslConfiguration>& tls,
               milliseconds connectionLimit, milliseconds stepLimit) {
        _client.setProxy(QNetworkProxy::NoProxy);
        // A redirect is taken as the answer itself and is not followed, so a check stays with the
        // host it was given.
        _client.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        if (tls) {
            request.setSslConfiguration(*tls);
        }
        _reply = _client.get(request);

        // The connection limit runs inside the request step, which also covers the name lookup.
        // With 5 s and 6 s, a connect that begins after 0.5 s and stalls hits the connection limit
        // at 5.5 s; one that begins after 2 s would reach it at 7 s, so the step limit ends it
        // first, at 6 s. pageVerdict reports the two cases differently.
        arm(_connection, connectionLimit, Limit::connection);
        arm(_request, stepLimit, Limit::step);
        arm(_response, stepLimit, Limit::step);
        arm(_body, stepLimit, Limit::step);
        QObject::connect(_reply, &QNetworkReply::socketStartedConnecting, &_connection,
                         [this] { _connection.start(); });
        QObject::connect(_reply, &QNetworkReply::encrypted, &_connection,
                         [this] { _connection.stop(); });
        // Sending the request ends the connection phase for plain http too, where `encrypted` is
        // not emitted.
        QObject::connect(_reply, &QNetworkReply::requestSent, &_connection, [this] {
            _connection.stop();
            _request.stop();
            _response.start();
        });
        QObject::connect(_reply, &QNetworkReply::metaDataChanged, &_connection, [this] {
            if (hasHead()) {
                _connection.stop();
                _request.stop();
                _response.stop();
                _head.open();
            }
        });
        // Both gates open on any end, failures included, so a caller woken from head() must ask
        // hasHead() before it relies on a response.
        QObject::connect(_reply, &QNetworkReply::finished, &_connection, [this] {
            stopTimers();
            _head.open();
            _end.open();
        });
        _request.start();
        // A request that Qt refuses at once may be finished before the handlers above were
        // connected. Opening the gates here keeps the caller from waiting for a signal that has
        // already gone by.
        if (_reply->isFinished()) {
            _head.open();
            _end.open();
        }
    }

    ~LimitedGet() {
        // abort() emits `finished` on the spot, so the handlers are detached first and an object
        // being destroyed wakes nobody.
        QObject::disconnect(_reply, nullptr, &_connection, nullptr);
        stopTimers();
        _reply->abort();
    }

    // The signal handlers hold `this`, so the object must stay where it was built.
    LimitedGet(const LimitedGet&) = delete;
    LimitedGet& operator=(const LimitedGet&) = delete;

    // Waits for the response head or the end of the exchange, whichever comes first.
    ResumeGate::Wait head() { return _head.wait(); }
    // Waits for the end of the exchange.
    ResumeGate::Wait end() { return _end.wait(); }
    // From now on the body step's limit runs.
    void startBodyLimit() {
        // On a finished reply nothing would stop the timer any more, and it would later record a
        // limit against an exchange that was complete.
        if (!_reply->isFinished()) {
            _body.start();
        }
    }

    QNetworkReply* reply() const { return _reply; }
    bool hasHead() const { return responseHeadArrived(*_reply); }
    // Yields 0 while no response head has arrived.
    int status() const {
        return _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    Limit hit() const { return _hit; }

private:
    void arm(QTimer& timer, milliseconds limit, Limit which) {
        timer.setSingleShot(true);
        timer.setInterval(limit);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, which] {
            // The first limit to run out is the one remembered. It is recorded before the abort,
            // because the abort emits `finished`, which opens the gates, and the woken caller
            // reads hit() to tell a timeout from a broken connection.
            if (_hit == Limit::none) {
                _hit = which;
            }
            _reply->abort();
        });
    }
    void stopTimers() {
        _connection.stop();
        _request.stop();
        _response.stop();
        _body.stop();
    }

    // Declared first, so everything whose signals open them goes first.
    ResumeGate _head;
    ResumeGate _end;
    QTimer _connection;
    QTimer _request;
    QTimer _response;
    QTimer _body;
    QNetworkAccessManager _client;
    // Owned by _client, since Qt makes the manager the parent of its replies; it must not be used
    // after this object is gone.
    QNetworkReply* _reply = nullptr;
    Limit _hit = Limit::none;
};

// The page step: `ok`, `httpStub`, `timeout` (one of the step limits ran out) or `down`.
QCoro::Task<ProbeVerdict> pageVerdict(std::shared_ptr<const DiagnosisContext> context, QUrl url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setRawHeader("accept", pageAccept);
    LimitedGet get(request, context->tls, context->limits.httpConnect, context->limits.httpStep);
    // Only a step limit reads as `timeout`. A connection limit gives `down`, as does a refused or
    // broken connection, where no limit was hit at all.
    const auto failureVerdict = [&get] {
        return get.hit() == LimitedGet::Limit::step ? ProbeVerdict::timeout : ProbeVerdict::down;
    };

    co_await get.head();
    if (!get.hasHead()) {
        co_return failureVerdict();
    }
    get.startBodyLimit();
    QString snippet;
    try {
        snippet = (co_await NetworkDiagnosisNotifier::readSnippet(get.reply())).toLower();
    } catch (const std::exception&) {
        co_return failureVerdict();
    }
    // A body limit that runs out aborts the reply after its head has arrived, and readSnippet then
    // returns the part it has without throwing. This test keeps such a cut-off page from passing
    // as `ok`.
    if (get.hit() != LimitedGet::Limit::none) {
        co_return failureVerdict();
    }
    // 451 is the HTTP status for content withheld on legal grounds. Other statuses do not count
    // against the site: a 404 or 500 with an ordinary body still ends as `ok`, because the site
    // answered.
    if (get.status() == 451 || looksLikeBlockPage(snippet, context->endpoints.regulatorHost)) {
        co_return ProbeVerdict::httpStub;
    }
    co_return ProbeVerdict::ok;
}

}  // namespace

// groupNamed finds a group by comparing against these names, so the strings accepted by working()
// and total() change with them.
QString probeGroupName(ProbeGroup group) {
    switch (group) {
        case ProbeGroup::control:
            return QStringLiteral("control");
        case ProbeGroup::neutral:
            return QStringLiteral("neutral");
        case ProbeGroup::restricted:
            return QStringLiteral("restricted");
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets the
    // compiler warn when a new group is left out.
    return {};
}

QString probeVerdictName(ProbeVerdict verdict) {
    switch (verdict) {
        case ProbeVerdict::ok:
            return QStringLiteral("ok");
        case ProbeVerdict::dnsBlock:
            return QStringLiteral("dnsBlock");
        case ProbeVerdict::tcpReset:
            return QStringLiteral("tcpReset");
        case ProbeVerdict::tlsBlock:
            return QStringLiteral("tlsBlock");
        case ProbeVerdict::httpStub:
            return QStringLiteral("httpStub");
        case ProbeVerdict::timeout:
            return QStringLiteral("timeout");
        case ProbeVerdict::down:
            return QStringLiteral("down");
    }
    return {};
}

QString networkZoneName(NetworkZone zone) {
    switch (zone) {
        case NetworkZone::open:
            return QStringLiteral("open");
        case NetworkZone::rknFiltered:
            return QStringLiteral("rknFiltered");
        case NetworkZone::whitelistLikely:
            return QStringLiteral("whitelistLikely");
        case NetworkZone::partial:
            return QStringLiteral("partial");
        case NetworkZone::inconclusive:
            return QStringLiteral("inconclusive");
    }
    return {};
}

QList<NetworkProbeResult> NetworkDiagnosis::inGroup(ProbeGroup group) const {
    QList<NetworkProbeResult> chosen;
    for (const NetworkProbeResult& result : results) {
        if (result.group == group) {
            chosen.append(result);
        }
    }
    return chosen;
}

int NetworkDiagnosis::total(ProbeGroup group) const {
    // Counts failed sites as well, so working() out of total() is the share that came through.
    return static_cast<int>(inGroup(group).size());
}

int NetworkDiagnosis::working(ProbeGroup group) const {
    int count = 0;
    for (const NetworkProbeResult& result : inGroup(group)) {
        count += result.verdict == ProbeVerdict::ok ? 1 : 0;
    }
    return count;
}

NetworkDiagnosisState NetworkDiagnosisState::copyWith(bool loading, bool clearError,
                                                      std::optional<QString> error) const {
    NetworkDiagnosisState copy;
    copy.loading = loading;
    // The last diagnosis is carried over, so it stays readable while a new run is loading and
    // after a run that failed.
    copy.diagnosis = diagnosis;
    // clearError wins over a given error; with neither, the old error stays. refresh() clears it
    // at the start of a run and passes a new one when the run fails.
    copy.error = clearError ? std::nullopt : (error ? error : this->error);
    return copy;
}

NetworkZone classifyNetwork(const QList<NetworkProbeResult>& results) {
    const auto workingRatio = [&results](ProbeGroup group) {
        int total = 0;
        int working = 0;
        for (const NetworkProbeResult& result : results) {
            if (result.group == group) {
                ++total;
                working += result.verdict == ProbeVerdict::ok ? 1 : 0;
            }
        }
        // An empty group counts as 0, which avoids a division by zero and makes an empty result
        // list inconclusive.
        return total == 0 ? 0.0 : static_cast<double>(working) / total;
    };
    const double c = workingRatio(ProbeGroup::control);
    const double n = workingRatio(ProbeGroup::neutral);
    const double r = workingRatio(ProbeGroup::restricted);
    // Tested first, because the other ratios say little when the control sites fail too. With four
    // control sites, two working give 0.5 and pass; one gives 0.25 and stops here.
    if (c < 0.5) {
        return NetworkZone::inconclusive;
    }
    if (n <= 0.3 && r <= 0.3) {
        return NetworkZone::whitelistLikely;
    }
    // With 3 of 4 neutral and 2 of 6 restricted sites working, the ratios are 0.75 and 0.33 and
    // the result is rknFiltered. With 3 of 6 restricted it is 0.5, which fits neither this test
    // nor the next and ends as partial; with 5 of 6 it is 0.83 and the network is open.
    if (n >= 0.5 && r <= 0.4) {
        return NetworkZone::rknFiltered;
    }
    if (n >= 0.7 && r >= 0.7) {
        return NetworkZone::open;
    }
    return NetworkZone::partial;
}

ProbeVerdict tcpFailureVerdict(QAbstractSocket::SocketError error) {
    // Qt reports the system's "connection reset" (ECONNRESET, WSAECONNRESET) as this kind.
    return error == QAbstractSocket::RemoteHostClosedError ? ProbeVerdict::tcpReset
                                                           : ProbeVerdict::down;
}

NetworkDiagnosisNotifier::NetworkDiagnosisNotifier(std::shared_ptr<const DiagnosisContext> context,
                                                   Timers& timers, Clock& clock, Hooks hooks,
                                                   QObject* parent)
    : QObject(parent),
      _context(std::move(context)),
      _timers(timers),
      _clock(clock),
      _hooks(std::move(hooks)) {
    // A vpnState hook takes the place of the service for reading the state, and no listener is
    // registered then.
    if (!_hooks.vpnState) {
        _vpnSubscription =
            VpnService::instance().listen(this, [this](VpnState state) { onVpnState(state); });
    }
    // The first diagnosis starts once the current work is done, so the home screen, its
    // first reader, is up before the run begins.
    _firstRun = _timers.singleShot(milliseconds{0}, [this] {
        _firstRun.reset();
        startRefresh();
    });
}

NetworkDiagnosisNotifier::~NetworkDiagnosisNotifier() {
    dispose();
}

void NetworkDiagnosisNotifier::dispose() {
    // Ends what could start another run; it is harmless to call before the destructor calls it
    // again. A run already under way is not cancelled: it finds out through its QPointer once the
    // notifier is destroyed.
    QObject::disconnect(_vpnSubscription);
    _vpnSubscription = {};
    _refreshTimer.reset();
    _firstRun.reset();
}

void NetworkDiagnosisNotifier::onVpnState(VpnState state) {
    // A tunnel that comes up within the two seconds does not cancel the timer. refresh() reads the
    // state again when it fires and returns without a run.
    if (state != VpnState::disconnected) {
        return;
    }
    // Several disconnects in a row lead to one run, after the last of them.
    _refreshTimer = _timers.singleShot(refreshDebounce, [this] {
        _refreshTimer.reset();
        startRefresh();
    });
}

VpnState NetworkDiagnosisNotifier::vpnState() const {
    return _hooks.vpnState ? _hooks.vpnState() : VpnService::instance().state();
}

void NetworkDiagnosisNotifier::startRefresh() {
    // The pointer is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while captures live in the lambda object, which is gone at the end of this statement.
    // The returned task is dropped and the coroutine runs on by itself.
    [](QPointer<NetworkDiagnosisNotifier> self) -> QCoro::Task<> {
        if (self) {
            co_await self->refresh();
        }
    }(this);
}

QCoro::Task<> NetworkDiagnosisNotifier::refresh() {
    // Nothing suspends between this test and setting the flag, so two calls on the same thread
    // cannot both start a run. With a tunnel up, the checks would describe the VPN's path instead
    // of the user's own network.
    if (_isRunning || vpnState() != VpnState::disconnected) {
        co_return;
    }
    _isRunning = true;
    publish(_state.copyWith(true, true));

    // The notifier may be destroyed during any wait below, so members are touched afterwards only
    // once `self` has been tested.
    QPointer<NetworkDiagnosisNotifier> self(this);
    std::optional<QString> failure;
    try {
        // Every check starts at once; waiting for them in table order keeps the results in
        // that order.
        std::vector<QCoro::Task<NetworkProbeResult>> checks;
        for (const Target& target : _context->endpoints.targets) {
            checks.push_back(checkOne(target));
        }
        QList<NetworkProbeResult> results;
        // Since the checks run side by side, the loop takes about as long as the slowest site, not
        // the sum of all.
        for (auto& check : checks) {
            results.append(co_await std::move(check));
        }
        if (!self) {
            co_return;
        }
        NetworkDiagnosisState finished;
        finished.diagnosis =
            NetworkDiagnosis{classifyNetwork(results), results, _clock.now().toLocalTime()};
        publish(std::move(finished));
    } catch (const std::exception& error) {
        // Only noted here and published further down, after the test that the notifier still
        // exists.
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        publish(_state.copyWith(false, false, failure));
    }
    // Lowered only after the outcome is published, so a refresh() called from a slot of that
    // changed() signal returns at once.
    _isRunning = false;
    if (_state.loading) {
        publish(_state.copyWith(false));
    }
}

QCoro::Task<NetworkProbeResult> NetworkDiagnosisNotifier::checkOne(Target target) {
    // The hook replaces the whole check, the site limit included.
    if (_hooks.check) {
        return _hooks.check(std::move(target));
    }
    return checkTargetSafely(_context, std::move(target));
}

void NetworkDiagnosisNotifier::publish(NetworkDiagnosisState state) {
    // Stored before the signal, so slots that read the notifier see the new state.
    _state = std::move(state);
    Q_EMIT changed();
}

namespace {

std::optional<ProbeGroup> groupNamed(const QString& name) {
    for (ProbeGroup group : {ProbeGroup::control, ProbeGroup::neutral, ProbeGroup::restricted}) {
        if (probeGroupName(group) == name) {
            return group;
        }
    }
    return std::nullopt;
}

}  // namespace

int NetworkDiagnosisNotifier::working(const QString& group) const {
    const std::optional<ProbeGroup> chosen = groupNamed(group);
    // 0 stands for three cases: no diagnosis yet, an unknown group name, or no working site.
    // total() tells the last apart, being above 0 there when the group has sites.
    return _state.diagnosis && chosen ? _state.diagnosis->working(*chosen) : 0;
}

int NetworkDiagnosisNotifier::total(const QString& group) const {
    const std::optional<ProbeGroup> chosen = groupNamed(group);
    return _state.diagnosis && chosen ? _state.diagnosis->total(*chosen) : 0;
}

QString NetworkDiagnosisNotifier::zoneName() const {
    return _state.diagnosis ? networkZoneName(_state.diagnosis->zone) : QString();
}

QDateTime NetworkDiagnosisNotifier::finishedAt() const {
    return _state.diagnosis ? _state.diagnosis->finishedAt : QDateTime();
}

NetworkProbeResult NetworkDiagnosisNotifier::failedProbe(const Target& target,
                                                         ProbeVerdict verdict) {
    return NetworkProbeResult{target.group, verdict};
}

namespace {

// Where a site's check and its overall limit meet: whichever comes first settles it. The
// check keeps this alive until it ends on its own limits.
struct SiteRace {
    ResumeGate settled;
    std::optional<NetworkProbeResult> result;

    void settle(NetworkProbeResult value) {
        // Only the first result counts. It is stored before the gate opens, because the waiting
        // side dereferences it as soon as it wakes.
        if (!settled.isOpen()) {
            result = value;
            settled.open();
        }
    }
};

QCoro::Task<> runCheck(std::shared_ptr<const DiagnosisContext> context, Target target,
                       std::shared_ptr<SiteRace> race) {
    // Stands as the result when the check throws, so the race is settled without waiting for the
    // site limit.
    NetworkProbeResult result = NetworkDiagnosisNotifier::failedProbe(target, ProbeVerdict::down);
    try {
        result = co_await NetworkDiagnosisNotifier::checkTarget(context, target);
    } catch (...) {
    }
    race->settle(result);
}

}  // namespace

QCoro::Task<NetworkProbeResult> NetworkDiagnosisNotifier::checkTargetSafely(
    std::shared_ptr<const DiagnosisContext> context, Target target) {
    auto race = std::make_shared<SiteRace>();
    // The step limits alone do not keep a site within 30 s. By default they can add up to 46 s: 4
    // for the system lookup, three steps of 5 for the encrypted one, 4 for TCP, 5 for TLS and
    // three steps of 6 for the page.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &limit,
                     [race, target] { race->settle(failedProbe(target, ProbeVerdict::timeout)); });
    limit.start(context->limits.site);
    // The task is not awaited, so when the limit wins this coroutine returns while the check goes
    // on. Its later settle() finds the gate open and changes nothing.
    runCheck(context, target, race);
    co_await race->settled.wait();
    co_return *race->result;
}

QCoro::Task<NetworkProbeResult> NetworkDiagnosisNotifier::checkTarget(
    std::shared_ptr<const DiagnosisContext> context, Target target) {
    const QString host = target.url.host();
    const quint16 port = portOf(target.url);
    const DiagnosisLimits& limits = context->limits;

    QSet<QString> systemAddresses;
    // A lookup that throws is treated like one that found nothing: the set stays empty.
    try {
        if (context->resolver) {
            systemAddresses = co_await context->resolver->lookupIPv4(host, limits.systemDns);
        } else {
            SystemHostResolver system;
            systemAddresses = co_await system.lookupIPv4(host, limits.systemDns);
        }
    } catch (...) {
    }
    QSet<QString> encryptedAddresses;
    try {
        // Serves only as a comparison for when the system lookup finds nothing. If it fails while
        // the system resolver answers, the verdict is not affected.
        encryptedAddresses = co_await resolveDoh(context, host);
    } catch (...) {
    }
    // When only the encrypted resolver knows the name, the system's DNS is held to be blocking it;
    // when neither does, the site counts as down.
    if (systemAddresses.isEmpty()) {
        co_return failedProbe(
            target, encryptedAddresses.isEmpty() ? ProbeVerdict::down : ProbeVerdict::dnsBlock);
    }

    const TcpConnectResult tcp = co_await connectTcp(host, port, limits.tcpConnect);
    if (!tcp.connected) {
        // A connect that gets no answer in time is `down`, not `timeout`; that verdict is left to
        // the page step and the site limit. A reset connection becomes `tcpReset`.
        co_return failedProbe(target,
                              tcp.timedOut ? ProbeVerdict::down : tcpFailureVerdict(tcp.error));
    }
    // Runs on a new connection. Every failure counts as `tlsBlock`, whether a reset, a certificate
    // error or the limit running out.
    if (!co_await tlsHandshakes(host, port, limits.tlsHandshake, context->tls)) {
        co_return failedProbe(target, ProbeVerdict::tlsBlock);
    }
    co_return NetworkProbeResult{target.group, co_await pageVerdict(context, target.url)};
}

QCoro::Task<QSet<QString>> NetworkDiagnosisNotifier::resolveDoh(
    std::shared_ptr<const DiagnosisContext> context, QString host) {
    QUrl url = context->endpoints.dohUrl;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("name"), host);
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("A"));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("accept", dnsJsonAccept);
    LimitedGet get(request, context->tls, context->limits.dohConnect, context->limits.dohStep);

    co_await get.head();
    if (!get.hasHead()) {
        // Without a limit hit, the reply failed by itself and Qt's own text says why.
        throw std::runtime_error(get.hit() == LimitedGet::Limit::none
                                     ? get.reply()->errorString().toStdString()
                                     : std::string("the resolver did not answer in time"));
    }
    // Any other status yields no addresses instead of an exception; checkTarget treats both alike.
    // The unread body is dropped when `get` is destroyed.
    if (get.status() != 200) {
        co_return QSet<QString>{};
    }
    get.startBodyLimit();
    co_await get.end();
    // Tested before the reply's error, because an aborted reply carries an error too and would
    // hide that time ran out.
    if (get.hit() != LimitedGet::Limit::none) {
        throw std::runtime_error("the resolver's answer did not arrive in time");
    }
    if (transportFailed(get.reply()->error())) {
        throw std::runtime_error(get.reply()->errorString().toStdString());
    }
    co_return dohARecords(get.reply()->readAll());
}

QCoro::Task<QString> NetworkDiagnosisNotifier::readSnippet(QNetworkReply* response) {
    // The reply belongs to the caller's client and may be deleted during a wait, so it is tested
    // again on each pass.
    QPointer<QNetworkReply> reply(response);
    // Qt stops reading from the connection once this much waits unread, so the rest of the
    // body stays on the wire.
    reply->setReadBufferSize(snippetBytes);
    QByteArray buffer;
    for (;;) {
        if (!reply) {
            throw std::runtime_error("the response is gone");
        }
        if (reply->isOpen()) {
            // Asks only for what is still missing, so the buffer never grows past snippetBytes.
            buffer += reply->read(snippetBytes - buffer.size());
        }
        if (buffer.size() >= snippetBytes) {
            break;
        }
        // A finished reply may still hold unread bytes, so the end is reached only when those are
        // drained or the reply has been closed, as an abort does.
        if (reply->isFinished() && (!reply->isOpen() || reply->bytesAvailable() == 0)) {
            // Qt reports many statuses (400, 407, 418 …) as errors of the reply; once the
            // response head has arrived the site has answered, whatever the status.
            if (!responseHeadArrived(*reply)) {
                throw std::runtime_error(reply->errorString().toStdString());
            }
            break;
        }
        // Data already waiting does not emit readyRead again, so the loop reads it now instead of
        // going to sleep on it.
        if (reply->isOpen() && reply->bytesAvailable() > 0) {
            continue;
        }
        // Each wait has a gate of its own. `watch` is declared after it and destroyed first, which
        // removes both connections before the gate they refer to goes.
        ResumeGate arrived;
        QObject watch;
        QObject::connect(reply, &QNetworkReply::readyRead, &watch, [&arrived] { arrived.open(); });
        QObject::connect(reply, &QNetworkReply::finished, &watch, [&arrived] { arrived.open(); });
        co_await arrived.wait();
    }
    co_return snippetText(buffer);
}

}  // namespace qvarn
