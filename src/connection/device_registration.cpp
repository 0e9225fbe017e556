#include "connection/device_registration.h"

#include <QPointer>

#include "api/client.h"
#include "scope/app_scope.h"
#include "servers/auto_choice.h"
#include "servers/ping.h"
#include "session/session.h"

namespace qvarn {

namespace {

ServerDto registrationServer(AppScope& read, const QList<ServerDto>& servers) {
    if (const auto& pick = read.selectedServerProvider().value()) {
        return *pick;
    }
    return read.autoServerChoice(servers).server.value_or(servers.first());
}

}  // namespace

QCoro::Task<> ensureDeviceRegistered(AppScope& read) {
    const SessionState& session = read.sessionProvider().state();
    if (!session.me || !session.me->subscription) {
        co_return;
    }
    // The scope outlives every screen, but not necessarily a test; stop quietly if it went.
    QPointer<AppScope> scope(&read);
    try {
        const QList<ServerDto> servers = co_await read.serversFutureProvider().get();
        if (!scope || servers.isEmpty()) {
            co_return;
        }
        const ServerDto server = registrationServer(read, servers);
        const QString installId = co_await read.installIdProvider().get();
        if (!scope) {
            co_return;
        }
        const DeviceMeta meta = co_await read.deviceMetaProvider().get();
        if (!scope) {
            co_return;
        }
        const std::shared_ptr<QVApiClient> api = read.apiClientProvider();
        co_await api->registerDevice(installId, meta.model, meta.name, server.id);
        if (!scope) {
            co_return;
        }
        read.devicesFutureProvider().invalidate();
        co_await read.sessionProvider().refresh();
    } catch (...) {
        // Silent by design: nothing is retried, and the connect flow registers on demand.
    }
}

}  // namespace qvarn
