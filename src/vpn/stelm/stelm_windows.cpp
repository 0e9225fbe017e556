/*
 * Brings a Stelm tunnel up and down on Windows by driving stelm.exe and the system's own tools as
 * child processes. A connect parses the link, resolves its host and hands both to bringUp, which
 * writes the configuration, pins the server's addresses to the physical uplink, starts the
 * program, waits for its adapter, turns the traffic into it and checks the outcome. Host routes
 * must stand before the half-default routes capture everything. `_process` and `_pinnedIps` record
 * what disconnect and releaseOnExit have to undo. Coroutines that touch members after a suspension
 * first check a QPointer, since the object may be gone by then.
 */
#include "vpn/stelm/stelm_windows.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QUdpSocket>
#include <QWebSocket>
#include <stdexcept>
#include <utility>

#include "base/powershell_quote.h"
#include "base/state_error.h"
#include "base/windows_tools.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"
#include "vpn/engine_common.h"
#include "vpn/stelm/awaitable_flag.h"
#include "vpn/stelm/stelm_link.h"
#include "vpn/tunnel_check.h"

namespace qvarn {

namespace {

using namespace std::chrono_literals;

const QString kTag = QStringLiteral("[stelm-win] ");

const QString kNoServerAddress = QStringLiteral("Не удалось определить IP Stelm-сервера.");
const QString kMissingProgram = QStringLiteral(
    "stelm.exe не найден рядом с %1.\nПоложи stelm.exe (сборка из Stelm/) рядом с qvarn.exe.");
// A reference rather than a copy: binding it needs only the address of the string, so it does not
// depend on which static object is initialised first.
const QString& kIncompleteLink = stelm::kIncompleteLinkMessage;
const QString kNoPhysicalRoute = QStringLiteral(
    "Не найден активный физический маршрут в интернет. Проверь подключение Wi-Fi/Ethernet.");
const QString kAdapterMissing = QStringLiteral(
    "stelm.exe не поднял интерфейс stelm0. Запусти Qvarn от админа и убедись, "
    "что рядом есть wintun.dll.");
const QString kAdapterName = QStringLiteral("stelm0");
const QString kNoHandshake = QStringLiteral(
    "Туннель Stelm не отвечает (нет handshake). Если на ПК включён другой VPN (например "
    "Happ) — выключи его и попробуй снова.");

// With the 500 ms pause this gives the adapter at least 10 s to appear (20 x 0.5 s), plus the time
// each PowerShell query takes.
constexpr int kAdapterAttempts = 20;
// An unanswered ping waits 1.2 s and is followed by the 0.5 s pause, so six attempts give up after
// roughly 10 s.
constexpr int kPingAttempts = 6;
constexpr auto kRetryPause = 500ms;
constexpr auto kLookupLimit = 60s;

QString listText(const QStringList& items) {
    return QStringLiteral("[") + items.join(QStringLiteral(", ")) + QStringLiteral("]");
}

void logOutput(const QString& prefix, const QString& chunk) {
    const QString text = chunk.trimmed();
    if (!text.isEmpty()) {
        debugLog(prefix + text);
    }
}

// Metric, the two half-default routes and DNS on the tunnel adapter. IPv6 goes into the
// tunnel too, by its own two half-default routes: the tunnel carries no IPv6, so it ends there
// instead of leaving through a dual-stack uplink around the tunnel.
QList<QStringList> adapterSteps(const QString& ifIndex, const QString& dns) {
    // Two /1 routes together cover the whole address space and beat an existing /0 default route
    // by prefix length, whatever its metric. The original default route can therefore stay
    // untouched. "store=active" keeps the routes out of the persistent store, so a reboot clears
    // them.
    return {
        {"interface", "ipv4", "set", "interface", ifIndex, "metric=1"},
        {"interface", "ipv4", "add", "route", "0.0.0.0/1", ifIndex, "metric=1", "store=active"},
        {"interface", "ipv4", "add", "route", "128.0.0.0/1", ifIndex, "metric=1", "store=active"},
        {"interface", "ipv6", "add", "route", "::/1", ifIndex, "metric=1", "store=active"},
        {"interface", "ipv6", "add", "route", "8000::/1", ifIndex, "metric=1", "store=active"},
        {"interface", "ipv4", "set", "dnsservers", ifIndex, "static", dns, "primary"},
    };
}

// Argument lists are built outside the coroutines: GCC 12 miscompiles braced lists of string
// literals inside a co_await expression.
QStringList pingArguments(const QString& gateway) {
    return {"-n", "1", "-w", "1200", gateway};
}

// Names only the destination, so a route can be removed without remembering the gateway or
// interface it was added with.
QStringList routeDeleteArguments(const QString& ip) {
    return {"delete", ip};
}

// Matches by image name, so it also ends copies of stelm.exe for which this object holds no
// process handle, such as one left by an earlier run.
QStringList taskkillArguments() {
    return {"/F", "/IM", "stelm.exe"};
}

QStringList stelmArguments(const QString& configPath) {
    return {"-config", configPath};
}

// The full mask makes this a /32 route, which is more specific than the /1 routes on the tunnel
// adapter. Packets to the server therefore keep using the physical gateway once the tunnel takes
// the rest.
QStringList hostRouteArguments(const QString& ip, const QString& gateway, const QString& ifIndex) {
    return {"add", ip, "mask", "255.255.255.255", gateway, "metric", "1", "if", ifIndex};
}

// Turns the callback lookup into something a coroutine can await. `done` is also the context
// object of the callback: when the frame ends after a timeout, Qt drops a late answer instead of
// writing into dead locals.
QCoro::Task<QHostInfo> lookupHost(const QString& name) {
    stelm::AwaitableFlag done;
    QHostInfo answer;
    QHostInfo::lookupHost(name, &done, [&](const QHostInfo& info) {
        answer = info;
        done.raise();
    });
    // The system resolver gives up on its own; the limit only guards against one that never
    // does.
    const bool answered = co_await done.wait(kLookupLimit);
    if (!answered) {
        // A default QHostInfo reports no error and holds no addresses, so resolve() turns a
        // timeout into an empty list, just as it does for a failed lookup.
        co_return QHostInfo();
    }
    co_return answer;
}

}  // namespace

StelmWindows::StelmWindows(ProcessRunner& processes, SystemInfo& system, Sleeper& sleeper,
                           StelmLimits limits, QObject* parent)
    : QObject(parent), _processes(processes), _system(system), _sleeper(sleeper), _limits(limits) {}

StelmWindows::~StelmWindows() {
    // Quietly: the socket's own close events must not reach a half-destroyed engine.
    _stopped = true;
    ++_bridgeGeneration;
    if (_ws) {
        // Must come before the reset: the deleter aborts an open socket, and that can emit signals
        // synchronously.
        QObject::disconnect(_ws.get(), nullptr, this, nullptr);
        _ws.reset();
    }
}

void StelmWindows::WebSocketDeleter::operator()(QWebSocket* socket) const {
    // Called from inside the socket's own signals too, so the object goes on the next turn.
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        // Drops the connection at once, without the closing handshake that close() would begin and
        // that nobody would wait for.
        socket->abort();
    }
    socket->deleteLater();
}

QString StelmWindows::configPath() const {
    return joinPath(joinPath(_system.applicationSupportFolder(), QStringLiteral("stelm")),
                    QStringLiteral("stelm0.conf"));
}

// The link is taken by value because the coroutine frame needs its own copy once the caller has
// moved on after the first suspension.
QCoro::Task<> StelmWindows::connect(QString link) {
    QPointer<StelmWindows> self(this);
    const stelm::StelmLink parsed = stelm::parseStelmLink(link);
    // A port of 0 or 70000 leaves `endpoint` empty while `host` is set, so the link is refused
    // here. A link without any host passes this test, resolves to an empty list and ends in the
    // missing-address error below.
    if (!parsed.wellFormed || (!parsed.host.isEmpty() && parsed.endpoint.isEmpty())) {
        // A server without a usable port cannot be reached, and a malformed value must not
        // reach the resolver or any command; nothing to look up.
        throw StateError(kIncompleteLink);
    }
    const QStringList serverIps = co_await resolve(parsed.host);
    ensureAlive(self);
    if (serverIps.isEmpty()) {
        throw StateError(kNoServerAddress);
    }
    co_await bringUp(parsed.endpoint, link, serverIps);
}

// Not a coroutine: it only picks a path and returns that path's task. A white configuration
// without a WebSocket URL falls back to the direct connection.
QCoro::Task<> StelmWindows::connect(TunnelConfigDto config) {
    if (config.isStelmWhite() && !config.stelm_ws_url.isEmpty()) {
        return connectWhite(config.stelm_link, config.stelm_ws_url);
    }
    return connect(config.stelm_link);
}

// An address literal comes back as written, without a lookup. An empty host or a failed lookup
// gives an empty list rather than an exception, so the caller chooses the error.
QCoro::Task<QStringList> StelmWindows::resolve(QString host) {
    if (QHostAddress literal; !host.isEmpty() && literal.setAddress(host)) {
        co_return QStringList{host};
    }
    if (host.isEmpty()) {
        co_return QStringList{};
    }
    const QHostInfo info = co_await lookupHost(host);
    QStringList addresses;
    if (info.error() != QHostInfo::NoError) {
        co_return addresses;
    }
    for (const QHostAddress& address : info.addresses()) {
        const QString text = address.toString();
        // Only IPv4 results are kept, since each one later becomes a host route with an IPv4 mask.
        // Duplicates are dropped so that no address is pinned twice.
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !addresses.contains(text)) {
            addresses.append(text);
        }
    }
    co_return addresses;
}

// `endpoint` is what goes into the configuration, in place of the one in the link. An empty
// `serverIps` skips the pinning, and a missing physical route is then no error.
QCoro::Task<> StelmWindows::bringUp(QString endpoint, QString link, QStringList serverIps) {
    QPointer<StelmWindows> self(this);
    const QString program = joinPath(_system.executableFolder(), QStringLiteral("stelm.exe"));
    if (!QFileInfo(program).isFile()) {
        throw StateError(kMissingProgram.arg(_system.executablePath()));
    }
    const stelm::StelmLink parsed = stelm::parseStelmLink(link);
    // connect(QString) checks only the shape of the values; here the keys and client address must
    // also be present. The test precedes the first change to the system, so a refused link leaves
    // no file or route behind.
    if (!parsed.isComplete() || !parsed.wellFormed) {
        throw StateError(kIncompleteLink);
    }
    const QString gateway = stelm::tunnelGateway(parsed.clientIp);
    const QString config = configPath();
    QDir().mkpath(QFileInfo(config).absolutePath());
    // Has to be written before the start below, because stelm.exe is given this path as its
    // argument. The text includes the client's private key.
    writePrivateFile(config, stelm::stelmConfigText(parsed, endpoint));

    const std::optional<PhysicalRoute> route = co_await physicalRoute();
    ensureAlive(self);
    if (!serverIps.isEmpty()) {
        if (!route) {
            throw StateError(kNoPhysicalRoute);
        }
        co_await pin(serverIps, route);
        ensureAlive(self);
    }

    StartOptions options;
    options.decoding = OutputDecoding::SystemCodePage;
    std::unique_ptr<ChildProcess> process =
        co_await _processes.start(program, stelmArguments(config), options);
    ensureAlive(self);
    // The process object is its own connection context and the lambda captures nothing, so logging
    // ends with the process and never touches this engine.
    QObject::connect(process.get(), &ChildProcess::standardOutputText, process.get(),
                     [](const QString& text) { logOutput(QStringLiteral("[stelm.exe] "), text); });
    QObject::connect(process.get(), &ChildProcess::standardErrorText, process.get(),
                     [](const QString& text) { logOutput(QStringLiteral("[stelm.exe!] "), text); });
    // Stored before the wait: waitForAdapter takes an empty `_process` as the sign that a
    // disconnect ran meanwhile.
    _process = std::move(process);

    const std::optional<int> ifIndex = co_await waitForAdapter(parsed.clientIp);
    ensureAlive(self);
    if (!ifIndex) {
        // Undone before throwing, so a failed bring-up does not leave the program running or the
        // server addresses pinned.
        co_await disconnect();
        throw StateError(kAdapterMissing);
    }

    const QString index = QString::number(*ifIndex);
    for (const QStringList& arguments : adapterSteps(index, parsed.dns)) {
        co_await run(kNetsh, arguments);
        ensureAlive(self);
    }

    // The steps above may each have failed quietly: what counts is what Windows now does.
    // The server's own packets must keep to the physical uplink, or the tunnel carries itself.
    TunnelCheck check(_processes, _limits.toolTimeout);
    TunnelExpectation expected;
    expected.adapter = kAdapterName;
    expected.bypassDestinations = serverIps;
    const QStringList missing = co_await check.missing(expected);
    ensureAlive(self);
    if (!missing.isEmpty()) {
        debugLog(kTag + QStringLiteral("tunnel does not carry the traffic: ") +
                 missing.join(QStringLiteral("; ")));
        co_await disconnect();
        throw StateError(tunnelNotCarryingMessage(kAdapterName, missing));
    }

    // Correct routes do not show that the server answers. A ping to the gateway has to cross the
    // tunnel and back, which does.
    const bool reachable = co_await tunnelReachable(gateway);
    ensureAlive(self);
    if (reachable) {
        debugLog(kTag + QStringLiteral("up; %1 reachable").arg(gateway));
        co_return;
    }
    co_await disconnect();
    throw StateError(kNoHandshake);
}

// A start failure, a timeout and unusable output all come back as no route. bringUp makes that an
// error when there are addresses to pin, while pin only logs it.
QCoro::Task<std::optional<PhysicalRoute>> StelmWindows::physicalRoute() {
    RunOptions options;
    options.timeout = _limits.toolTimeout;
    ProcessResult result;
    try {
        result = co_await _processes.run(kPowerShell, powerShellArguments(kPhysicalRouteScript),
                                         options);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (result.timedOut) {
        co_return std::nullopt;
    }
    co_return parsePhysicalRoute(result.standardOutput);
}

QCoro::Task<> StelmWindows::pin(QStringList ips, std::optional<PhysicalRoute> route) {
    QPointer<StelmWindows> self(this);
    if (!route) {
        route = co_await physicalRoute();
        ensureAlive(self);
    }
    if (!route) {
        debugLog(kTag + QStringLiteral("no physical gateway; cannot pin ") + listText(ips));
        co_return;
    }
    const QString ifIndex = QString::number(route->ifIndex);
    RunOptions options;
    options.timeout = _limits.toolTimeout;
    for (const QString& ip : ips) {
        // Clears an older route to the same address first, for example one through a previous
        // uplink. Usually there is none, and run() lets that pass.
        co_await run(kRoute, routeDeleteArguments(ip));
        ensureAlive(self);
        // Called directly rather than through run(), because here the exit code decides whether
        // the bring-up may go on.
        const ProcessResult added = co_await _processes.run(
            kRoute, hostRouteArguments(ip, route->gateway, ifIndex), options);
        ensureAlive(self);
        if (added.exitCode != 0) {
            // A route that never answered has printed nothing; the user still gets a reason.
            const QString reason =
                added.timedOut
                    ? QStringLiteral("no answer within %1 ms").arg(options.timeout->count())
                    : outputExcerpt(added.standardError);
            throw StateError(QStringLiteral("Не удалось закрепить маршрут к ") + ip +
                             QStringLiteral(" через ") + route->gateway + QStringLiteral(" (IF ") +
                             ifIndex + QStringLiteral("): ") + reason);
        }
        // Listed only once its route exists, and only once even when pinned again. If a later
        // address fails, the earlier ones are already listed for disconnect to remove.
        if (!_pinnedIps.contains(ip)) {
            _pinnedIps.append(ip);
        }
    }
    debugLog(
        kTag +
        QStringLiteral("pinned %1 via %2 (IF %3)").arg(listText(ips), route->gateway, ifIndex));
}

// Recognises the adapter by the client address it carries and returns its interface index. A query
// that fails to start or times out counts as one used attempt.
QCoro::Task<std::optional<int>> StelmWindows::waitForAdapter(QString clientIp) {
    QPointer<StelmWindows> self(this);
    // The address stands in a PowerShell string literal; quoting keeps whatever the backend
    // sent from becoming part of the command.
    const QString command =
        QStringLiteral("(Get-NetIPAddress -IPAddress ") +
        powerShellSingleQuoted(stelm::addressPart(clientIp)) +
        QStringLiteral(
            " -AddressFamily IPv4 -ErrorAction SilentlyContinue | Select-Object "
            "-First 1).InterfaceIndex");
    RunOptions options;
    options.timeout = _limits.toolTimeout;
    for (int attempt = 0; attempt < kAdapterAttempts; ++attempt) {
        std::optional<ProcessResult> result;
        try {
            result = co_await _processes.run(kPowerShell, powerShellArguments(command), options);
        } catch (const ProcessStartError&) {
        }
        ensureAlive(self);
        if (result && !result->timedOut) {
            bool isNumber = false;
            // Output such as "17" with a line break gives 17. While the address is not yet
            // assigned the output is empty, the conversion fails and the loop tries again.
            const int index = result->standardOutput.trimmed().toInt(&isNumber);
            if (isNumber) {
                co_return index;
            }
        }
        if (!_process) {
            // A disconnect ran meanwhile; nothing will come up any more.
            co_return std::nullopt;
        }
        co_await _sleeper.sleep(kRetryPause);
        ensureAlive(self);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> StelmWindows::tunnelReachable(QString gateway) {
    QPointer<StelmWindows> self(this);
    RunOptions options;
    options.timeout = _limits.toolTimeout;
    for (int attempt = 0; attempt < kPingAttempts; ++attempt) {
        std::optional<ProcessResult> result;
        try {
            result = co_await _processes.run(kPing, pingArguments(gateway), options);
        } catch (const ProcessStartError&) {
        }
        ensureAlive(self);
        // Windows ping can exit with 0 when a router answers that the host is unreachable; "TTL="
        // is printed only for a real echo reply, so both are required.
        if (result && !result->timedOut && result->exitCode == 0 &&
            result->standardOutput.contains(QStringLiteral("TTL="))) {
            co_return true;
        }
        co_await _sleeper.sleep(kRetryPause);
        ensureAlive(self);
    }
    co_return false;
}

// Best effort: exceptions and timeouts are logged and swallowed, and a non-zero exit code is not
// examined. Callers that depend on the result must check it themselves, as bringUp does with
// TunnelCheck.
QCoro::Task<> StelmWindows::run(QString program, QStringList arguments) {
    RunOptions options;
    options.timeout = _limits.toolTimeout;
    QString failure;
    try {
        const ProcessResult result = co_await _processes.run(program, arguments, options);
        if (result.timedOut) {
            failure = QStringLiteral("no answer within %1 ms").arg(options.timeout->count());
        }
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!failure.isEmpty()) {
        debugLog(kTag + program + u' ' + arguments.join(u' ') + QStringLiteral(" failed: ") +
                 failure);
    }
}

// Synchronous, because no coroutine can be awaited during exit. Without a bridge the process is
// released, not killed. With one, the sockets live in this program and end with it, so the tunnel
// is taken down too.
void StelmWindows::releaseOnExit() {
    // `_reconnecting` counts as well, since between two connections there may be no WebSocket to
    // show that the bridge is in use.
    const bool bridged = _udpSocket || _ws || _reconnecting;
    if (!bridged) {
        if (_process) {
            _process->release();
        }
        return;
    }
    _stopped = true;
    ++_bridgeGeneration;
    if (_ws) {
        QObject::disconnect(_ws.get(), nullptr, this, nullptr);
        _ws.reset();
    }
    _udpSocket.reset();
    if (std::unique_ptr<ChildProcess> process = std::move(_process)) {
        process->kill();
    }
    // Started, not waited for: the exit goes on, and the routes go a moment later.
    for (const QString& ip : std::exchange(_pinnedIps, {})) {
        if (!_processes.startDetached(kRoute, routeDeleteArguments(ip))) {
            debugLog(kTag + QStringLiteral("route delete %1 failed to start").arg(ip));
        }
    }
    debugLog(kTag + QStringLiteral("white-mode tunnel taken down at exit"));
}

QCoro::Task<> StelmWindows::disconnect() {
    QPointer<StelmWindows> self(this);
    // Moving the pointer out empties `_process` before the first suspension, so a bring-up still
    // waiting for the adapter sees it and stops, and a second disconnect does not kill the same
    // process again.
    if (std::unique_ptr<ChildProcess> process = std::move(_process)) {
        try {
            process->kill();
        } catch (const std::exception&) {
        }
    }
    co_await run(kTaskkill, taskkillArguments());
    // Returns quietly if the engine was destroyed meanwhile: there are no members left to clean
    // up.
    if (!self) {
        co_return;
    }
    co_await shutdownBridge();
    if (!self) {
        co_return;
    }
    // One by one, so an address pinned by a bring-up running meanwhile stays listed.
    for (const QString& ip : QStringList(_pinnedIps)) {
        co_await run(kRoute, routeDeleteArguments(ip));
        if (!self) {
            co_return;
        }
        // Removed only after its delete command has run, so a teardown cut short keeps the
        // remaining addresses listed. The loop walks a copy because the member changes here and
        // may change during the wait.
        _pinnedIps.removeOne(ip);
    }
}

}  // namespace qvarn
