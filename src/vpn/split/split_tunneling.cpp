#include "vpn/split/split_tunneling.h"

#include "platform/settings_store.h"

namespace qvarn {

namespace {

constexpr SplitMode allModes[] = {SplitMode::allTraffic, SplitMode::excludeListed,
                                  SplitMode::includeOnly};

nlohmann::ordered_json textArray(const QStringList& texts) {
    auto array = nlohmann::ordered_json::array();
    for (const QString& text : texts) {
        array.push_back(text.toStdString());
    }
    return array;
}

// Missing (or null) is an empty list; anything but an array of texts fails the reading.
std::optional<QStringList> textList(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return QStringList();
    }
    if (!it->is_array()) {
        return std::nullopt;
    }
    QStringList texts;
    for (const auto& element : *it) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        texts.append(QString::fromStdString(element.get<std::string>()));
    }
    return texts;
}

SplitMode modeOf(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? SplitMode::allTraffic : splitModeFromJson(*it);
}

}  // namespace

QString splitModeName(SplitMode mode) {
    switch (mode) {
        case SplitMode::excludeListed:
            return QStringLiteral("excludeListed");
        case SplitMode::includeOnly:
            return QStringLiteral("includeOnly");
        case SplitMode::allTraffic:
            break;
    }
    return QStringLiteral("allTraffic");
}

SplitMode splitModeFromJson(const nlohmann::json& value) {
    if (value.is_string()) {
        const QString name = QString::fromStdString(value.get<std::string>());
        for (SplitMode mode : allModes) {
            if (splitModeName(mode) == name) {
                return mode;
            }
        }
    }
    return SplitMode::allTraffic;
}

SplitConfig SplitConfig::copyWith(const Changes& changes) const {
    return SplitConfig{changes.siteMode.value_or(siteMode), changes.sites.value_or(sites),
                       changes.appMode.value_or(appMode), changes.apps.value_or(apps)};
}

nlohmann::ordered_json SplitConfig::toJson() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["siteMode"] = splitModeName(siteMode).toStdString();
    object["sites"] = textArray(sites);
    object["appMode"] = splitModeName(appMode).toStdString();
    object["apps"] = textArray(apps);
    return object;
}

std::optional<SplitConfig> SplitConfig::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto storedSites = textList(object, "sites");
    const auto storedApps = textList(object, "apps");
    if (!storedSites || !storedApps) {
        return std::nullopt;
    }
    return SplitConfig{modeOf(object, "siteMode"), *storedSites, modeOf(object, "appMode"),
                       *storedApps};
}

std::optional<SplitConfig> SplitConfig::fromStoredText(const QString& text) {
    const auto parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return fromJson(parsed);
}

QString SplitConfig::storedText() const {
    return QString::fromStdString(
        toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

SplitNotifier::SplitNotifier(SettingsStore& settings, QObject* parent)
    : QObject(parent), _settings(settings) {
    _load();
}

// The store answers at once, so the stored choice is in place before anyone reads.
void SplitNotifier::_load() {
    const std::optional<QString> stored = _settings.text(storageKey);
    if (!stored) {
        return;
    }
    if (auto config = SplitConfig::fromStoredText(*stored)) {
        _state = std::move(*config);
    }
}

bool SplitNotifier::_save() {
    return _settings.setText(storageKey, _state.storedText());
}

bool SplitNotifier::replace(SplitConfig next) {
    const bool differs = !(next == _state);
    _state = std::move(next);
    if (differs) {
        Q_EMIT changed();
    }
    return _save();
}

bool SplitNotifier::addSite(const QString& site) {
    const QString normalised = site.trimmed().toLower();
    if (normalised.isEmpty() || _state.sites.contains(normalised)) {
        return true;
    }
    return replace(_state.copyWith({.sites = _state.sites + QStringList{normalised}}));
}

bool SplitNotifier::removeSite(const QString& site) {
    QStringList kept = _state.sites;
    kept.removeAll(site);
    return replace(_state.copyWith({.sites = kept}));
}

bool SplitNotifier::setSiteMode(SplitMode mode) {
    return replace(_state.copyWith({.siteMode = mode}));
}

bool SplitNotifier::addApp(const QString& app) {
    const QString trimmed = app.trimmed();
    if (trimmed.isEmpty() || _state.apps.contains(trimmed)) {
        return true;
    }
    return replace(_state.copyWith({.apps = _state.apps + QStringList{trimmed}}));
}

bool SplitNotifier::removeApp(const QString& app) {
    QStringList kept = _state.apps;
    kept.removeAll(app);
    return replace(_state.copyWith({.apps = kept}));
}

bool SplitNotifier::setAppMode(SplitMode mode) {
    return replace(_state.copyWith({.appMode = mode}));
}

}  // namespace qvarn
