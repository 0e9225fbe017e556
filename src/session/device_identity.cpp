#include "session/device_identity.h"

#include "base/state_error.h"
#include "platform/clock.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"

namespace qvarn {

namespace {

// The first Windows 11 build is 22000.
constexpr qint64 lastWindows10Build = 21999;

}  // namespace

QString deviceModelName(const QString& productName, const QString& buildNumber) {
    bool valid = false;
    const qint64 build = buildNumber.trimmed().toLongLong(&valid, 10);
    if (!valid || build <= lastWindows10Build) {
        return productName;
    }
    QString model = productName;
    return model.replace(QStringLiteral("10"), QStringLiteral("11"));
}

DeviceMeta readDeviceMeta(const SystemInfo& system) {
    DeviceMeta meta;
    meta.model = deviceModelName(system.productName(), system.buildNumber());
    meta.name = system.computerName();
    return meta;
}

QString formatInstallId(qint64 epochMicros, qint64 epochMillis) {
    const qint64 suffix = epochMillis % 8999999 + 1000000;
    return QString::number(epochMicros, 36) + QLatin1Char('-') + QString::number(suffix);
}

QCoro::Task<QString> loadInstallId(SettingsStore& settings, const Clock& clock) {
    const QString key = QLatin1String(installIdKey);
    if (const auto stored = settings.text(key); stored && !stored->isEmpty()) {
        co_return *stored;
    }
    const qint64 micros = clock.nowMicros();
    const qint64 millis = clock.nowMs();
    const QString id = formatInstallId(micros, millis);
    if (!settings.setText(key, id)) {
        throw StateError(QStringLiteral("Не удалось сохранить идентификатор установки."));
    }
    co_return id;
}

}  // namespace qvarn
