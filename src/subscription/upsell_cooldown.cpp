/*
 * Keeps one timestamp per user in the settings store and compares it with the clock; canShow only
 * reads, so the wait starts when the caller calls markShown.
 */
#include "subscription/upsell_cooldown.h"

#include "platform/clock.h"
#include "platform/settings_store.h"

namespace qvarn {

QString UpsellCooldownStore::key(qint64 userId) {
    return QStringLiteral("qv_plan_upsell_last_shown_") + QString::number(userId);
}

bool UpsellCooldownStore::canShow(qint64 userId) const {
    const std::optional<qint64> shownAt = _settings.integer(key(userId));
    if (!shownAt) {
        return true;
    }
    // Negative if the clock was set back, which keeps the upsell hidden.
    const qint64 elapsedMs = _clock.now().toMSecsSinceEpoch() - *shownAt;
    return elapsedMs >= std::chrono::duration_cast<std::chrono::milliseconds>(cooldown).count();
}

bool UpsellCooldownStore::markShown(qint64 userId) {
    return _settings.setInteger(key(userId), _clock.now().toMSecsSinceEpoch());
}

}  // namespace qvarn
