/*
 * Polls the system's dark appearance setting and signals only when it changes. The constructor
 * takes the first reading, then starts a periodic timer whose callback compares each new reading
 * with the cached one.
 */
#include "platform/color_scheme_watcher.h"

#include "platform/system_info.h"
#include "platform/timers.h"

namespace qvarn {

PollingColorSchemeWatcher::PollingColorSchemeWatcher(const SystemInfo& system,
                                                     std::unique_ptr<Timers> timers,
                                                     QObject* parent)
    : ColorSchemeWatcher(parent),
      _system(system),
      _timers(timers ? std::move(timers) : std::make_unique<QtTimers>()),
      _dark(system.prefersDarkAppearance()) {
    _poll = _timers->periodic(pollInterval, [this] { poll(); });
}

// Defined here because Timers and TimerHandle are only forward-declared in the header, and
// unique_ptr needs the complete types to delete them.
PollingColorSchemeWatcher::~PollingColorSchemeWatcher() = default;

void PollingColorSchemeWatcher::poll() {
    const bool dark = _system.prefersDarkAppearance();
    if (dark != _dark) {
        // Stored before the signal, so a slot that calls prefersDark() gets the new value.
        _dark = dark;
        Q_EMIT prefersDarkChanged();
    }
}

}  // namespace qvarn
