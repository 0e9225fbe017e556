#include "connection/connect_flow.h"

#include <QPointer>
#include <stdexcept>

#include "api/client.h"
#include "api/exceptions.h"
#include "api/failure_kind.h"
#include "api/http_client.h"
#include "platform/debug_log.h"
#include "scope/app_scope.h"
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

// The scope's holders (the token store and the saved configurations among them) go with it: a
// connect or a refetch that outlived its scope stops at its next step instead of going on.
void ensureScope(const QPointer<AppScope>& scope) {
    if (!scope) {
        throw std::runtime_error("the client closed during the connect");
    }
}

// A registration changes the account's devices: the list is fetched anew and the account
// (with its device count) refreshed, without holding the tunnel up for it.
QCoro::Task<> followRegistration(AppScope& read) {
    read.devicesFutureProvider().invalidate();
    co_await read.sessionProvider().refresh();
}

QCoro::Task<TunnelConfigDto> fetchDeviceConfig(AppScope& read, QVApiClient& api,
                                               const ServerDto& server,
                                               std::optional<QString> transport) {
    const QPointer<AppScope> scope(&read);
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
    const QString installId = co_await read.installIdProvider().get();
    ensureScope(scope);
    const DeviceMeta meta = co_await read.deviceMetaProvider().get();
    ensureScope(scope);
    TunnelConfigDto registered =
        co_await api.registerDevice(installId, meta.model, meta.name, server.id, transport);
    ensureScope(scope);
    followRegistration(read);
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
QCoro::Task<> refetchThroughTunnel(AppScope& read, ServerDto server,
                                   std::optional<QString> transport) {
    QPointer<AppScope> scope(&read);
    co_await read.sessionProvider().refresh();
    if (!scope) {
        co_return;
    }
    if (read.serversAreSaved()) {
        read.serversFutureProvider().invalidate();
        co_await read.serversFutureProvider().loadQuietly();
        if (!scope) {
            co_return;
        }
    }
    const std::shared_ptr<QVApiClient> api = read.apiClientProvider();
    try {
        const TunnelConfigDto fresh = co_await fetchDeviceConfig(read, *api, server, transport);
        if (scope) {
            read.savedConnectionsProvider().saveConfig(server.id, fresh);
        }
    } catch (...) {
        // Still out of reach: the saved configuration stays as it is.
    }
}

}  // namespace

QCoro::Task<> connectToServer(AppScope& read, ServerDto server) {
    const QPointer<AppScope> scope(&read);
    const std::shared_ptr<QVApiClient> api = read.apiClientProvider();
    const SessionState& session = read.sessionProvider().state();
    if (!session.me || !session.me->subscription) {
        throw NoSubscriptionException();
    }
    const std::optional<QString> transport =
        effectiveTransport(server, read.transportPrefProvider().state());

    VpnService& vpn = VpnService::instance();
    co_await vpn.stopEngines();
    ensureScope(scope);

    TunnelConfigDto config;
    bool fromSaved = false;
    try {
        config = co_await fetchDeviceConfig(read, *api, server, transport);
        ensureScope(scope);
        read.savedConnectionsProvider().saveConfig(server.id, config);
    } catch (const HttpRequestError& error) {
        ensureScope(scope);
        if (auto detail = deviceLimitDetail(error)) {
            throw DeviceLimitException(*detail);
        }
        // Only a backend out of reach lets the saved configuration stand in: a refusal (any
        // 4xx) is the backend's answer and reaches the user as it is.
        std::optional<TunnelConfigDto> saved;
        if (backendUnreachable(std::current_exception())) {
            saved = read.savedConnectionsProvider().config(server.id);
        }
        if (!saved) {
            throw;
        }
        config = std::move(*saved);
        fromSaved = true;
    }
    if (fromSaved) {
        debugLog(QStringLiteral("[vpn] backend out of reach, using the saved configuration of %1")
                     .arg(server.code));
        Q_EMIT read.connectingFromSaved();
    }

    if (config.isAwg()) {
        config = co_await withSplitRoutes(config, read.splitProvider().state());
        ensureScope(scope);
    }
    co_await VpnService::instance().connect(config);
    if (fromSaved && scope) {
        refetchThroughTunnel(read, server, transport);
    }
}

}  // namespace qvarn
