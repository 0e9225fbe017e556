#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "api/models.h"
#include "session/device_identity.h"
#include "state/async_value.h"

namespace qvarn {

class QVApiClient;
class SavedConnections;
class SessionNotifier;
class SplitNotifier;
class TransportPrefNotifier;

// Everything a connect reads and changes.
struct ConnectContext {
    // Owns every holder below; once it is gone, the connect stops at its next step.
    QPointer<QObject> owner;
    // The backend client for the current base URL, asked anew at each use.
    std::function<std::shared_ptr<QVApiClient>()> apiClient;
    // Its account must have a subscription; it is refreshed after a registration.
    SessionNotifier& session;
    const TransportPrefNotifier& transportPref;
    const SplitNotifier& split;
    // The configuration saved per server, which stands in while the backend is out of reach.
    SavedConnections& savedConnections;
    // Discarded after a registration.
    AsyncValue<QList<DeviceDto>>& devices;
    AsyncValue<QString>& installId;
    AsyncValue<DeviceMeta>& deviceMeta;
    // Fetched anew through the tunnel when only the saved list was there.
    AsyncValue<QList<ServerDto>>& servers;
    std::function<bool()> serversAreSaved;
    // Told when the connect goes on with the configuration saved for the server.
    std::function<void()> connectingFromSaved;
};

// Connects this computer to `server`: checks the subscription and the transport preference,
// finds this device for the server at the backend or registers it, fetches its tunnel
// configuration, applies the split settings to AmneziaWG tunnels and hands the result to the
// VPN service. Fails with NoSubscriptionException, TransportMismatchException or
// DeviceLimitException, with the backend's errors or with the engine's error.
QCoro::Task<> connectToServer(ConnectContext context, ServerDto server);

}  // namespace qvarn
