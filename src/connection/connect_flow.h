#pragma once

#include <qcoro/qcorotask.h>

#include "api/models.h"

namespace qvarn {

class AppScope;

// Connects this computer to `server`: checks the subscription and the transport preference,
// finds this device for the server at the backend or registers it, fetches its tunnel
// configuration, applies the split settings to AmneziaWG tunnels and hands the result to the
// VPN service. Fails with NoSubscriptionException, TransportMismatchException or
// DeviceLimitException, with the backend's errors or with the engine's error.
QCoro::Task<> connectToServer(AppScope& read, ServerDto server);

}  // namespace qvarn
