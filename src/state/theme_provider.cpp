#include "state/theme_provider.h"

#include "platform/settings_store.h"

namespace qvarn {

QString appThemeModeName(AppThemeMode mode) {
    switch (mode) {
        case AppThemeMode::light:
            return QStringLiteral("light");
        case AppThemeMode::dark:
            return QStringLiteral("dark");
        case AppThemeMode::system:
            break;
    }
    return QStringLiteral("system");
}

AppThemeMode appThemeModeFromName(const QString& name) {
    for (AppThemeMode mode : {AppThemeMode::system, AppThemeMode::light, AppThemeMode::dark}) {
        if (appThemeModeName(mode) == name) {
            return mode;
        }
    }
    return AppThemeMode::system;
}

ThemeNotifier::ThemeNotifier(SettingsStore& settings, QObject* parent)
    : QObject(parent), _settings(settings) {
    _load();
}

void ThemeNotifier::_load() {
    if (const auto stored = _settings.text(storageKey)) {
        _mode = appThemeModeFromName(*stored);
    }
}

void ThemeNotifier::set(AppThemeMode mode) {
    if (mode != _mode) {
        _mode = mode;
        Q_EMIT modeChanged();
    }
    _settings.setText(storageKey, appThemeModeName(mode));
}

}  // namespace qvarn
