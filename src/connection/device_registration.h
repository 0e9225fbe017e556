#pragma once

#include <qcoro/qcorotask.h>

namespace qvarn {

class AppScope;

// Registers this computer as a device of the signed-in account (when it has a subscription)
// for the user's pick, else the fastest, else the first server, then reloads the device list
// and the account. Never fails: every failure ends it silently; the connect flow registers the
// device itself when the user connects. Registers on every call.
QCoro::Task<> ensureDeviceRegistered(AppScope& read);

}  // namespace qvarn
