#include "connection/device_registration.h"

#include "api/client.h"
#include "session/session.h"

namespace qvarn {

namespace {

ServerDto registrationServer(const DeviceRegistrationContext& context,
                             const QList<ServerDto>& servers) {
    if (const auto& pick = context.selectedServer.value()) {
        return *pick;
    }
    return context.autoChoice(servers).server.value_or(servers.first());
}

}  // namespace

QCoro::Task<> ensureDeviceRegistered(DeviceRegistrationContext context) {
    const SessionState& session = context.session.state();
    if (!session.me || !session.me->subscription) {
        co_return;
    }
    // The scope outlives every screen, but not necessarily a test; stop quietly if it went.
    const QPointer<QObject> scope = context.owner;
    try {
        const QList<ServerDto> servers = co_await context.servers.get();
        if (!scope || servers.isEmpty()) {
            co_return;
        }
        const ServerDto server = registrationServer(context, servers);
        const QString installId = co_await context.installId.get();
        if (!scope) {
            co_return;
        }
        const DeviceMeta meta = co_await context.deviceMeta.get();
        if (!scope) {
            co_return;
        }
        const std::shared_ptr<QVApiClient> api = context.apiClient();
        co_await api->registerDevice(installId, meta.model, meta.name, server.id);
        if (!scope) {
            co_return;
        }
        context.devices.invalidate();
        co_await context.session.refresh();
    } catch (...) {
        // Silent by design: nothing is retried, and the connect flow registers on demand.
    }
}

}  // namespace qvarn
