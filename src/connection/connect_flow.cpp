#include "connection/connect_flow.h"

#include <QPointer>
#include <stdexcept>

#include "api/client.h"
#include "api/exceptions.h"
#include "api/failure_kind.h"
#include "api/http_client.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "servers/transport_pref.h"
#include "session/saved_connections.h"
#include "session/session.h"
#include "vpn/split/split_routes.h"
#include "vpn/split/split_tunneling.h"
#include "vpn/vpn_service.h"

namespace qvarn {

namespace {

// The preference that applies to this server: only Xray servers offer a choice of transport,
// and one that lacks the wanted transport is refused before anything changes.
std::optional<QString> effectiveTransport(const ServerDto& server,
                                          const std::optional<QString>& preference) {
    if (server.type != QLatin1String("xray") || !preference) {
        return std::nullopt;
    }
    if (!server.available_transports.contains(*preference)) {
        throw TransportMismatchException(server, *preference, server.available_transports);
    }
    return preference;
}

// The backend's device-limit refusal: 409 with {"detail": {"error": "device_limit_reached", …}}.
std::optional<nlohmann::json> deviceLimitDetail(const HttpRequestError& error) {
    if (!error.inner() || error.inner()->httpStatus() != 409) {
        return std::nullopt;
    }
    const nlohmann::json& body = error.inner()->body();
    if (!body.is_object() || !body.contains("detail") || !body["detail"].is_object()) {
        return std::nullopt;
    }
    const nlohmann::json& detail = body["detail"];
    const auto code = detail.find("error");
    if (code == detail.end() || !code->is_string() || *code != "device_limit_reached") {
        return std::nullopt;
    }
    return detail;
}

// The owner's holders (the token store and the saved configurations among them) go with it: a
// connect or a refetch that outlived them stops at its next step instead of going on.
void ensureScope(const QPointer<QObject>& owner) {
    if (!owner) {
        throw std::runtime_error("the client closed during the connect");
    }
}

// A registration changes the account's devices: the list is fetched anew and the account
// (with its device count) refreshed, without holding the tunnel up for it.
QCoro::Task<> followRegistration(AsyncValue<QList<DeviceDto>>& devices, SessionNotifier& session) {
    devices.invalidate();
    co_await session.refresh();
}

QCoro::Task<TunnelConfigDto> fetchDeviceConfig(const ConnectContext& context, QVApiClient& api,
                                               const ServerDto& server,
                                               std::optional<QString> transport) {
    const QPointer<QObject> scope = context.owner;
    const QList<DeviceDto> devices = co_await api.devices();
    ensureScope(scope);
    for (const DeviceDto& device : devices) {
        if (device.server_code != server.code) {
            continue;
        }
        if (transport && device.transport_pref != transport) {
            co_await api.setDeviceTransportPref(device.id, *transport);
            ensureScope(scope);
        }
        co_return co_await api.deviceConfig(device.id);
    }
    const QString installId = co_await context.installId.get();
    ensureScope(scope);
    const DeviceMeta meta = co_await context.deviceMeta.get();
    ensureScope(scope);
    TunnelConfigDto registered =
        co_await api.registerDevice(installId, meta.model, meta.name, server.id, transport);
    ensureScope(scope);
    followRegistration(context.devices, context.session);
    co_return registered;
}

QCoro::Task<TunnelConfigDto> withSplitRoutes(const TunnelConfigDto& config, SplitConfig split) {
    const WGConfigDto wg =
        co_await SplitRouteBuilder::apply(WGConfigDto::fromTunnel(config), std::move(split));
    TunnelConfigDto rewritten;
    rewritten.kind = QStringLiteral("awg");
    rewritten.device_id = wg.device_id;
    rewritten.server_id = wg.server_id;
    rewritten.server_endpoint = wg.server_endpoint;
    rewritten.wg_quick = wg.wg_quick;
    rewritten.wg_address = wg.wg_address;
    rewritten.wg_dns = wg.wg_dns;
    rewritten.wg_server_public_key = wg.wg_server_public_key;
    co_return rewritten;
}

// After a connect from a saved configuration: the backend may answer through the tunnel.
// Whatever comes is saved for the next time; the running tunnel keeps what it started with.
QCoro::Task<> refetchThroughTunnel(ConnectContext context, ServerDto server,
                                   std::optional<QString> transport) {
    const QPointer<QObject> scope = context.owner;
    // The first word of the backend since the fallback: a refusal of the account signs out.
    co_await context.session.revalidate();
    if (!scope || !context.session.state().me) {
        co_return;
    }
    if (context.serversAreSaved()) {
        context.servers.invalidate();
        co_await context.servers.loadQuietly();
        if (!scope) {
            co_return;
        }
    }
    const std::shared_ptr<QVApiClient> api = context.apiClient();
    try {
        const TunnelConfigDto fresh = co_await fetchDeviceConfig(context, *api, server, transport);
        if (scope) {
            context.savedConnections.saveConfig(server.id, fresh);
        }
    } catch (...) {
        // Still out of reach: the saved configuration stays as it is.
    }
}

// A choice among the servers with a saved configuration: where latency alone picked, it is the
// saved configuration that decided.
AutoChoice chosenAmongSaved(AutoChoice choice) {
    if (choice.rule == AutoRule::lowestLatency || choice.rule == AutoRule::firstListed) {
        choice.rule = AutoRule::savedConfiguration;
    }
    return choice;
}

// The servers of the list, other than `except`, that can connect from a saved configuration.
QList<ServerDto> connectableFromSaved(const ConnectContext& context,
                                      const QList<ServerDto>& servers,
                                      std::optional<qint64> except = std::nullopt);

// The subscription the connect rests on.
void requireSubscription(const ConnectContext& context) {
    const SessionState& session = context.session.state();
    if (!session.me || !session.me->subscription) {
        throw NoSubscriptionException();
    }
}

// The last steps, whichever way the configuration came: split routes, the engine, and after a
// saved configuration the refetch through the tunnel.
QCoro::Task<> startTunnel(ConnectContext context, ServerDto server,
                          std::optional<QString> transport, TunnelConfigDto config,
                          bool fromSaved) {
    const QPointer<QObject> scope = context.owner;
    if (fromSaved) {
        debugLog(QStringLiteral("[vpn] backend out of reach, using the saved configuration of %1")
                     .arg(server.code));
        context.connectingFromSaved();
    }
    if (config.isAwg()) {
        config = co_await withSplitRoutes(config, context.split.state());
        ensureScope(scope);
    }
    co_await VpnService::instance().connect(config);
    if (fromSaved && scope) {
        refetchThroughTunnel(std::move(context), std::move(server), std::move(transport));
    }
}

// Connects `server` from its saved configuration alone: the backend was just found out of
// reach, and asking it again would only wait for the same failure.
QCoro::Task<> connectFromSaved(ConnectContext context, ServerDto server, TunnelConfigDto config) {
    requireSubscription(context);
    const std::optional<QString> transport =
        effectiveTransport(server, context.transportPref.state());
    co_await VpnService::instance().stopEngines();
    ensureScope(context.owner);
    co_await startTunnel(std::move(context), std::move(server), transport, std::move(config),
                         /*fromSaved=*/true);
}

}  // namespace

bool backendKnownOutOfReach(const ConnectContext& context) {
    return context.serversAreSaved() || context.session.showingSaved();
}

std::optional<TunnelConfigDto> usableSavedConfig(const ConnectContext& context,
                                                 const ServerDto& server) {
    const std::optional<Me>& me = context.session.state().me;
    if (!me || !me->subscription || me->subscription->ends_at <= context.clock.now()) {
        return std::nullopt;
    }
    std::optional<TunnelConfigDto> saved = context.savedConnections.config(server.id);
    const std::optional<QString>& preference = context.transportPref.state();
    if (saved && server.type == QLatin1String("xray") && preference &&
        saved->vless_transport != preference) {
        return std::nullopt;
    }
    return saved;
}

namespace {

QList<ServerDto> connectableFromSaved(const ConnectContext& context,
                                      const QList<ServerDto>& servers,
                                      std::optional<qint64> except) {
    QList<ServerDto> connectable;
    for (const ServerDto& server : servers) {
        if (server.id != except && usableSavedConfig(context, server)) {
            connectable.append(server);
        }
    }
    return connectable;
}

}  // namespace

AutoChoice autoChoiceNow(const ConnectContext& context, const QList<ServerDto>& servers,
                         const AutoChooser& choose) {
    if (backendKnownOutOfReach(context)) {
        const QList<ServerDto> connectable = connectableFromSaved(context, servers);
        if (!connectable.isEmpty()) {
            const AutoChoice choice = choose(connectable);
            return connectable.size() < servers.size() ? chosenAmongSaved(choice) : choice;
        }
    }
    return choose(servers);
}

QCoro::Task<> connectToServer(ConnectContext context, ServerDto server) {
    const QPointer<QObject> scope = context.owner;
    const std::shared_ptr<QVApiClient> api = context.apiClient();
    requireSubscription(context);
    const std::optional<QString> transport =
        effectiveTransport(server, context.transportPref.state());

    VpnService& vpn = VpnService::instance();
    co_await vpn.stopEngines();
    ensureScope(scope);

    TunnelConfigDto config;
    bool fromSaved = false;
    try {
        config = co_await fetchDeviceConfig(context, *api, server, transport);
        ensureScope(scope);
        context.savedConnections.saveConfig(server.id, config);
    } catch (const HttpRequestError& error) {
        ensureScope(scope);
        if (auto detail = deviceLimitDetail(error)) {
            throw DeviceLimitException(*detail);
        }
        // Only a backend out of reach lets the saved configuration stand in: a refusal (the
        // backend's own 4xx) is its answer and reaches the user as it is.
        std::optional<TunnelConfigDto> saved;
        if (backendUnreachable(std::current_exception())) {
            saved = usableSavedConfig(context, server);
        }
        if (!saved) {
            throw;
        }
        config = std::move(*saved);
        fromSaved = true;
    }
    co_await startTunnel(std::move(context), std::move(server), transport, std::move(config),
                         fromSaved);
}

QCoro::Task<AutoChoice> connectToAutoServer(ConnectContext context, QList<ServerDto> servers,
                                            AutoChooser choose) {
    const QPointer<QObject> scope = context.owner;
    AutoChoice choice = autoChoiceNow(context, servers, choose);
    if (!choice.server) {
        choice = {servers.value(0), AutoRule::firstListed};
    }
    context.autoPick.set(AutoPick{choice.server->id, choice.rule});
    std::exception_ptr outOfReach;
    try {
        co_await connectToServer(context, *choice.server);
        co_return choice;
    } catch (const HttpRequestError&) {
        if (!backendUnreachable(std::current_exception())) {
            throw;
        }
        outOfReach = std::current_exception();
    }
    ensureScope(scope);
    // The chosen server had nothing saved to stand in; another one may.
    const QList<ServerDto> connectable = connectableFromSaved(context, servers, choice.server->id);
    if (connectable.isEmpty()) {
        std::rethrow_exception(outOfReach);
    }
    const AutoChoice fallback = chosenAmongSaved(choose(connectable));
    const ServerDto server = *fallback.server;
    context.autoPick.set(AutoPick{server.id, fallback.rule});
    co_await connectFromSaved(context, server, *usableSavedConfig(context, server));
    co_return fallback;
}

}  // namespace qvarn
