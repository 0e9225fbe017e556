#pragma once

#include <QObject>
#include <QString>

namespace qvarn {

class SettingsStore;

enum class AppThemeMode { system, light, dark };

QString appThemeModeName(AppThemeMode mode);
// The mode whose name equals the text exactly; system for anything else.
AppThemeMode appThemeModeFromName(const QString& name);

// The user's theme choice, kept under qv_theme_mode.
class ThemeNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString modeName READ modeName WRITE setModeName NOTIFY modeChanged)

public:
    static constexpr const char* storageKey = "qv_theme_mode";

    explicit ThemeNotifier(SettingsStore& settings, QObject* parent = nullptr);

    AppThemeMode mode() const { return _mode; }
    QString modeName() const { return appThemeModeName(_mode); }

    // Applies at once, then stores the choice; a failed write still applies for this run.
    void set(AppThemeMode mode);
    void setModeName(const QString& name) { set(appThemeModeFromName(name)); }

Q_SIGNALS:
    void modeChanged();

private:
    void _load();

    SettingsStore& _settings;
    AppThemeMode _mode = AppThemeMode::system;
};

}  // namespace qvarn
