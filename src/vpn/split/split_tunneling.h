#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace qvarn {

class SettingsStore;

// Which traffic goes through the tunnel. The order is meaningful to the screen.
enum class SplitMode { allTraffic, excludeListed, includeOnly };

QString splitModeName(SplitMode mode);
// The mode whose name equals the value; allTraffic for anything else, including non-text.
SplitMode splitModeFromJson(const nlohmann::json& value);

// The user's split-tunnel choices for sites and for applications.
struct SplitConfig {
    SplitMode siteMode = SplitMode::allTraffic;
    QStringList sites;
    SplitMode appMode = SplitMode::allTraffic;
    QStringList apps;

    // The values to change in copyWith; anything left empty is kept.
    struct Changes {
        std::optional<SplitMode> siteMode;
        std::optional<QStringList> sites;
        std::optional<SplitMode> appMode;
        std::optional<QStringList> apps;
    };
    SplitConfig copyWith(const Changes& changes) const;

    // {"siteMode", "sites", "appMode", "apps"} in this order.
    nlohmann::ordered_json toJson() const;
    // Missing keys and unknown modes read as the defaults; a list that is not an array of
    // texts makes the whole reading fail (nothing is returned).
    static std::optional<SplitConfig> fromJson(const nlohmann::json& object);
    // The value as kept under qv_split_tunneling: fromJson of the JSON text (nothing when the
    // text is not JSON), and toJson as compact text.
    static std::optional<SplitConfig> fromStoredText(const QString& text);
    QString storedText() const;

    bool operator==(const SplitConfig&) const = default;
};

// The app-wide split-tunnel settings, kept under qv_split_tunneling. Every change is stored at
// once; each operation reports false when the store could not persist it (the change still
// applies for this run).
class SplitNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(int siteMode READ siteModeIndex NOTIFY changed)
    Q_PROPERTY(QStringList sites READ sites NOTIFY changed)
    Q_PROPERTY(int appMode READ appModeIndex NOTIFY changed)
    Q_PROPERTY(QStringList apps READ apps NOTIFY changed)

public:
    static constexpr const char* storageKey = "qv_split_tunneling";

    explicit SplitNotifier(SettingsStore& settings, QObject* parent = nullptr);

    const SplitConfig& state() const { return _state; }
    QStringList sites() const { return _state.sites; }
    QStringList apps() const { return _state.apps; }
    int siteModeIndex() const { return static_cast<int>(_state.siteMode); }
    int appModeIndex() const { return static_cast<int>(_state.appMode); }

    bool addSite(const QString& site);
    bool removeSite(const QString& site);
    bool setSiteMode(SplitMode mode);
    bool addApp(const QString& app);
    bool removeApp(const QString& app);
    bool setAppMode(SplitMode mode);

Q_SIGNALS:
    void changed();

private:
    void _load();
    bool _save();
    bool replace(SplitConfig next);

    SettingsStore& _settings;
    SplitConfig _state;
};

}  // namespace qvarn
