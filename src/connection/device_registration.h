#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "api/models.h"
#include "servers/auto_choice.h"
#include "session/device_identity.h"
#include "state/async_value.h"
#include "state/observable.h"

namespace qvarn {

class QVApiClient;
class SessionNotifier;

// Everything a background registration reads and changes.
struct DeviceRegistrationContext {
    // Owns every holder below; once it is gone, the registration stops quietly.
    QPointer<QObject> owner;
    // The backend client for the current base URL, asked anew at each use.
    std::function<std::shared_ptr<QVApiClient>()> apiClient;
    // Its account must have a subscription; it is refreshed after the registration.
    SessionNotifier& session;
    AsyncValue<QList<ServerDto>>& servers;
    // The user's pick; none means the automatic choice.
    const Observable<std::optional<ServerDto>>& selectedServer;
    // "Авто" over the list.
    std::function<AutoChoice(const QList<ServerDto>&)> autoChoice;
    AsyncValue<QString>& installId;
    AsyncValue<DeviceMeta>& deviceMeta;
    // Discarded after the registration.
    AsyncValue<QList<DeviceDto>>& devices;
};

// Registers this computer as a device of the signed-in account (when it has a subscription)
// for the user's pick, else the fastest, else the first server, then reloads the device list
// and the account. Never fails: every failure ends it silently; the connect flow registers the
// device itself when the user connects. Registers on every call.
QCoro::Task<> ensureDeviceRegistered(DeviceRegistrationContext context);

}  // namespace qvarn
