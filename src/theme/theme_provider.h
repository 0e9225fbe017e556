#pragma once

#include <QObject>
#include <QString>

namespace qvarn {

class ColorSchemeWatcher;
class SettingsStore;

enum class AppThemeMode { system, light, dark };

QString appThemeModeName(AppThemeMode mode);
// The mode whose name equals the text exactly; system for anything else.
AppThemeMode appThemeModeFromName(const QString& name);

// The user's theme choice, kept under qv_theme_mode, and the appearance it gives: "system"
// follows the operating system's setting while the program runs.
class ThemeNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString modeName READ modeName WRITE setModeName NOTIFY modeChanged)

public:
    static constexpr const char* storageKey = "qv_theme_mode";

    ThemeNotifier(SettingsStore& settings, ColorSchemeWatcher& system, QObject* parent = nullptr);

    AppThemeMode mode() const { return _mode; }
    QString modeName() const { return appThemeModeName(_mode); }
    // Whether the app is to look dark now.
    bool dark() const;

    // Applies at once, then stores the choice; a failed write still applies for this run.
    void set(AppThemeMode mode);
    void setModeName(const QString& name) { set(appThemeModeFromName(name)); }

Q_SIGNALS:
    void modeChanged();
    // dark() answers differently, after a choice or a change of the system's setting.
    void darkChanged();

private:
    void _load();
    void publishDark();

    SettingsStore& _settings;
    ColorSchemeWatcher& _system;
    AppThemeMode _mode = AppThemeMode::system;
    bool _dark = false;
};

}  // namespace qvarn
