#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

namespace qvarn {

class Clock;
class SettingsStore;
class SystemInfo;

// How this computer describes itself to the backend when it registers as a device.
struct DeviceMeta {
    QString platform = QStringLiteral("windows");
    QString model;  // "Windows 11 Pro"
    QString name;   // the computer's name

    bool operator==(const DeviceMeta&) const = default;
};

// The product name as shown to the user: Windows 11 still calls itself "Windows 10 …" in the
// registry, and only its build number (above 21999) tells the two apart.
QString deviceModelName(const QString& productName, const QString& buildNumber);

DeviceMeta readDeviceMeta(const SystemInfo& system);

inline constexpr const char* installIdKey = "qv_install_id";

// "{epochMicros in base 36}-{epochMillis % 8999999 + 1000000}": the second part always has
// seven digits.
QString formatInstallId(qint64 epochMicros, qint64 epochMillis);

// The id this installation registers its devices under: read from the settings, or made and
// stored the first time. Fails with StateError when a new id cannot be stored, because an id
// that does not survive the run would make every start look like a new device.
QCoro::Task<QString> loadInstallId(SettingsStore& settings, const Clock& clock);

}  // namespace qvarn
