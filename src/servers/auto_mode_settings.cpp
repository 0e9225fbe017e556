#include "servers/auto_mode_settings.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/settings_store.h"

namespace qvarn {

namespace {

// Nothing when absent; a failed load when present with the wrong type.
template <typename T>
bool readOptional(std::optional<T> typed, bool present, std::optional<T>& out) {
    if (present && !typed) {
        return false;
    }
    out = typed;
    return true;
}

// A period or threshold below one would turn the health check into a busy loop.
int positiveOr(std::optional<qint64> value, int fallback) {
    if (!value || *value < 1 || *value > std::numeric_limits<int>::max()) {
        return fallback;
    }
    return static_cast<int>(*value);
}

// The health timer counts in int milliseconds; a longer period would wrap around and fire at
// once, or never. The longest one that fits stands in for anything longer.
int healthPeriodOr(std::optional<qint64> seconds, int fallback) {
    if (!seconds || *seconds < 1) {
        return fallback;
    }
    return static_cast<int>(std::min<qint64>(*seconds, AutoModeSettings::longestHealthSeconds));
}

}  // namespace

AutoModeSettingsNotifier::AutoModeSettingsNotifier(SettingsStore& settings, QObject* parent)
    : QObject(parent) {
    load(settings);
}

void AutoModeSettingsNotifier::load(SettingsStore& settings) {
    std::optional<bool> failover;
    std::optional<qint64> health;
    std::optional<qint64> threshold;
    const bool readable =
        readOptional(settings.boolean(failoverKey), settings.contains(failoverKey), failover) &&
        readOptional(settings.integer(healthSecondsKey), settings.contains(healthSecondsKey),
                     health) &&
        readOptional(settings.integer(failThresholdKey), settings.contains(failThresholdKey),
                     threshold);
    if (!readable) {
        return;  // the defaults stay in force
    }
    const AutoModeSettings defaults;
    _state = AutoModeSettings{failover.value_or(defaults.failoverEnabled),
                              healthPeriodOr(health, defaults.healthSeconds),
                              positiveOr(threshold, defaults.failThreshold)};
    Q_EMIT changed();
}

}  // namespace qvarn
