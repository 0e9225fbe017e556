#pragma once

#include <QObject>
#include <limits>

namespace qvarn {

class SettingsStore;

struct AutoModeSettings {
    bool failoverEnabled = true;
    int healthSeconds = 25;
    int failThreshold = 3;

    // The longest health period whose milliseconds fit a timer.
    static constexpr int longestHealthSeconds = std::numeric_limits<int>::max() / 1000;

    bool operator==(const AutoModeSettings&) const = default;
};

// The automatic mode's health-check settings. Nothing in the client writes them; they take
// effect when present in the store.
class AutoModeSettingsNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr const char* failoverKey = "auto_failover_enabled";
    static constexpr const char* healthSecondsKey = "auto_health_seconds";
    static constexpr const char* failThresholdKey = "auto_fail_threshold";

    explicit AutoModeSettingsNotifier(SettingsStore& settings, QObject* parent = nullptr);

    const AutoModeSettings& state() const { return _state; }

Q_SIGNALS:
    void changed();

private:
    void load(SettingsStore& settings);

    AutoModeSettings _state;
};

}  // namespace qvarn
