#include "screens/servers/servers_screen.h"

#include <QPointer>
#include <QTimer>

#include "base/state_error.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"
#include "servers/auto_choice.h"
#include "vpn/vpn_stream.h"

namespace qvarn {

namespace {

const QColor cyan(0x00, 0xAC, 0xC1);
const QColor orange(0xFB, 0x8C, 0x00);
const QColor blue(0x1E, 0x88, 0xE5);
const QColor green(0x2E, 0xA0, 0x43);
const QColor red(0xE5, 0x39, 0x35);

// Tells the prober which address to measure for a server; both probe runs pass it.
QString endpointOf(const ServerDto& server) {
    return server.endpoint;
}

}  // namespace

ProtocolBadgeStyle styleFor(const ServerDto& server) {
    if (server.type == QLatin1String("xray")) {
        return {QStringLiteral("REALITY"), cyan};
    }
    if (server.type == QLatin1String("stelm")) {
        return {QStringLiteral("STELM"), orange};
    }
    if (server.type == QLatin1String("stelmwhite")) {
        return {QStringLiteral("WHITE"), blue};
    }
    // The fallback for every type not matched above, so an unknown or empty type is also labelled
    // AWG.
    return {QStringLiteral("AWG"), green};
}

QString pingBadgeText(Latency ms) {
    // A missing measurement shows a dash, while a measured 0 is a value and shows "0 ms".
    return ms ? QStringLiteral("%1 ms").arg(*ms) : QStringLiteral("— ms");
}

QColor pingBadgeColor(int ms) {
    // The bounds belong to the slower band: 79 is green, 80 and 199 are orange, 200 is red.
    if (ms < 80) {
        return green;
    }
    return ms < 200 ? orange : red;
}

ServersScreenState::ServersScreenState(QObject* parent) : ScreenState(parent) {}

void ServersScreenState::attached() {
    AppScope& scope = this->scope();
    connect(scope.serversFutureProvider().notifier(), &AsyncValueSignals::changed, this,
            &ServersScreenState::changed);
    connect(&scope.pingProvider(), &PingNotifier::changed, this, &ServersScreenState::changed);
    scope.selectedServerProvider().listen(this, [this](const auto&) { Q_EMIT changed(); });
    scope.autoPickProvider().listen(this, [this](const auto&) { Q_EMIT changed(); });
    connect(&scope.vpnStreamProvider(), &VpnStreamNotifier::changed, this,
            &ServersScreenState::changed);
    connect(this, &ServersScreenState::changed, this, &ServersScreenState::onListShown);
    scope.serversFutureProvider().loadQuietly();
    Q_EMIT changed();
}

QList<ServerDto> ServersScreenState::listedServers() const {
    if (!isAttached()) {
        return {};
    }
    // A copy, empty while there is no list; callers that must tell loading from failure use
    // listState().
    return scope().serversFutureProvider().value().value_or(QList<ServerDto>());
}

void ServersScreenState::onListShown() {
    // Runs on every change, including those caused by the probe's own results. Without the flag
    // each result would start another probe.
    if (_probedOnce || listState() != QLatin1String("list")) {
        return;
    }
    _probedOnce = true;
    probeAfterFrame(listedServers());
}

void ServersScreenState::probeAfterFrame(QList<ServerDto> servers) {
    // Posted, so the list is drawn first; a screen closed before then starts nothing.
    QTimer::singleShot(0, this, [this, servers = std::move(servers)] {
        scope().pingProvider().probeAll(servers, endpointOf);
    });
}

QString ServersScreenState::listState() const {
    return loadStatus(servers(), [](const QList<ServerDto>& list) {
        return list.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
    });
}

QString ServersScreenState::errorText() const {
    return loadError(servers(), [](const std::exception_ptr& failure) {
        return QStringLiteral("Ошибка: ") + qvarn::errorText(failure);
    });
}

const AsyncValue<QList<ServerDto>>* ServersScreenState::servers() const {
    return isAttached() ? &scope().serversFutureProvider() : nullptr;
}

bool ServersScreenState::probing() const {
    return isAttached() && scope().pingProvider().busy();
}

bool ServersScreenState::autoSelected() const {
    // No stored selection means automatic, and so does a screen not yet bound.
    return !isAttached() || !scope().selectedServerProvider().value().has_value();
}

QString ServersScreenState::autoSubtitle() const {
    if (!isAttached()) {
        return QStringLiteral("выберем ближайший сервер");
    }
    const AutoChoice choice = scope().autoChoiceShown(listedServers());
    if (!choice.server) {
        return QStringLiteral("выберем ближайший сервер");
    }
    return autoTileSubtitle(choice.rule, *choice.server);
}

QVariantList ServersScreenState::serverRows() const {
    QVariantList rows;
    if (!isAttached()) {
        return rows;
    }
    const PingState& ping = scope().pingProvider().state();
    const std::optional<ServerDto>& selected = scope().selectedServerProvider().value();
    // Rows keep the order of listedServers(), because chooseServer() takes a row's index back into
    // that list.
    for (const ServerDto& server : listedServers()) {
        const ProtocolBadgeStyle badge = styleFor(server);
        const Latency ms = ping.latencyOf(server.id);
        // An unmeasured server gets -1 as its number and an invalid colour, so the view can tell
        // it from a real latency.
        rows.append(QVariantMap{
            {"flag", server.flag_emoji},
            {"title", QStringLiteral("%1, %2").arg(server.city, server.country)},
            {"subtitle",
             server.is_premium ? server.code + QStringLiteral(" · premium") : server.code},
            {"badgeLabel", badge.label},
            {"badgeColor", badge.color},
            {"pingText", pingBadgeText(ms)},
            {"pingMs", ms.value_or(-1)},
            {"pingColor", ms ? pingBadgeColor(*ms) : QColor()},
            {"selected", selected && selected->id == server.id},
        });
    }
    return rows;
}

void ServersScreenState::refresh() {
    refreshProbes();
}

// Independent of the one-time flag, so it can be repeated. It waits for the list first, so a
// refresh asked for while the list loads still probes it.
QCoro::Task<> ServersScreenState::refreshProbes() {
    if (!isAttached()) {
        co_return;
    }
    AppScope& scope = this->scope();
    QList<ServerDto> servers;
    try {
        servers = co_await scope.serversFutureProvider().get();
    } catch (...) {
        co_return;  // the list's failure is already on the screen
    }
    // The prober outlives the screen, so the run does not depend on it.
    co_await scope.pingProvider().probeAll(std::move(servers), endpointOf);
}

void ServersScreenState::chooseAuto() {
    if (!isAttached()) {
        return;
    }
    // Clearing the selection is what switches to automatic; it is done before the screen closes.
    scope().selectedServerProvider().set(std::nullopt);
    ui().pop();
}

void ServersScreenState::chooseServer(int index) {
    const QList<ServerDto> servers = listedServers();
    // Also covers an unbound screen: its list is empty, so every index is refused before scope()
    // is used.
    if (index < 0 || index >= servers.size()) {
        return;
    }
    scope().selectedServerProvider().set(servers.at(index));
    ui().pop();
}

}  // namespace qvarn
