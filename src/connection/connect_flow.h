#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "api/models.h"
#include "servers/auto_choice.h"
#include "session/device_identity.h"
#include "state/async_value.h"
#include "state/observable.h"

namespace qvarn {

class Clock;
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
    // A saved configuration serves only while the saved subscription has not ended.
    const Clock& clock;
    // The automatic choice of the tunnel being brought up; none for the user's pick.
    Observable<std::optional<AutoPick>>& autoPick;
};

// Connects this computer to `server`: checks the subscription and the transport preference,
// finds this device for the server at the backend or registers it, fetches its tunnel
// configuration, applies the split settings to AmneziaWG tunnels and hands the result to the
// VPN service. Fails with NoSubscriptionException, TransportMismatchException or
// DeviceLimitException, with the backend's errors or with the engine's error.
QCoro::Task<> connectToServer(ConnectContext context, ServerDto server);

// Whether the backend is known to be out of reach: the server list or the account shown is the
// saved copy.
bool backendKnownOutOfReach(const ConnectContext& context);

// The saved configuration of `server` when it can bring the tunnel up without the backend:
// the saved subscription runs, and an Xray server's configuration carries the preferred
// transport. None otherwise.
std::optional<TunnelConfigDto> usableSavedConfig(const ConnectContext& context,
                                                 const ServerDto& server);

// What «Авто» takes now: while the backend is known to be out of reach, only servers with a
// usable saved configuration can come up, so `choose` picks among them (when there are any).
AutoChoice autoChoiceNow(const ConnectContext& context, const QList<ServerDto>& servers,
                         const AutoChooser& choose);

// «Авто»: connects to autoChoiceNow of the non-empty list. When the backend turns out to be
// out of reach and the chosen server has no usable saved configuration, the choice is made
// again among the servers that have one and that one connects from it, without asking the
// backend again. Yields the choice that was connected; fails as connectToServer does.
QCoro::Task<AutoChoice> connectToAutoServer(ConnectContext context, QList<ServerDto> servers,
                                            AutoChooser choose);

}  // namespace qvarn
