#pragma once

#include <QString>
#include <chrono>

namespace qvarn {

class Clock;
class SettingsStore;

// Remembers per user when the plan upsell was last shown, so it appears at most once a week.
// The time is kept for good, also across restarts.
class UpsellCooldownStore {
public:
    static constexpr std::chrono::seconds cooldown{604800};

    UpsellCooldownStore(SettingsStore& settings, Clock& clock)
        : _settings(settings), _clock(clock) {}

    static QString key(qint64 userId);

    // True when never shown, or shown at least 7 days ago (exactly 7 days counts).
    bool canShow(qint64 userId) const;
    // Stores now; false when the store could not keep it.
    bool markShown(qint64 userId);

private:
    SettingsStore& _settings;
    Clock& _clock;
};

}  // namespace qvarn
