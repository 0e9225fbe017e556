#include "theme/theme_provider.h"

#include "platform/color_scheme_watcher.h"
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

ThemeNotifier::ThemeNotifier(SettingsStore& settings, ColorSchemeWatcher& system, QObject* parent)
    : QObject(parent), _settings(settings), _system(system) {
    _load();
    _dark = dark();
    connect(&_system, &ColorSchemeWatcher::prefersDarkChanged, this, &ThemeNotifier::publishDark);
}

void ThemeNotifier::_load() {
    if (const auto stored = _settings.text(storageKey)) {
        _mode = appThemeModeFromName(*stored);
    }
}

bool ThemeNotifier::dark() const {
    switch (_mode) {
        case AppThemeMode::light:
            return false;
        case AppThemeMode::dark:
            return true;
        case AppThemeMode::system:
            break;
    }
    return _system.prefersDark();
}

void ThemeNotifier::publishDark() {
    const bool dark = this->dark();
    if (dark != _dark) {
        _dark = dark;
        Q_EMIT darkChanged();
    }
}

void ThemeNotifier::set(AppThemeMode mode) {
    if (mode != _mode) {
        _mode = mode;
        Q_EMIT modeChanged();
        publishDark();
    }
    _settings.setText(storageKey, appThemeModeName(mode));
}

}  // namespace qvarn
