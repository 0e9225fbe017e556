#include "servers/transport_pref.h"

#include "platform/settings_store.h"

namespace qvarn {

TransportPrefNotifier::TransportPrefNotifier(SettingsStore& settings, QObject* parent)
    : QObject(parent), _settings(settings) {
    load();
}

void TransportPrefNotifier::load() {
    const std::optional<QString> stored = _settings.text(storageKey);
    if (stored == QLatin1String("tcp")) {
        _state = *stored;
    } else if (stored == QLatin1String("xhttp")) {
        // A transport older builds offered and the backend no longer serves.
        _settings.remove(storageKey);
    }
}

bool TransportPrefNotifier::set(const std::optional<QString>& transport) {
    _state = transport;
    Q_EMIT changed();
    return transport ? _settings.setText(storageKey, *transport) : _settings.remove(storageKey);
}

}  // namespace qvarn
