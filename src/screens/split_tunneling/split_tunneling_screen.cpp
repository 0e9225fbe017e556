#include "screens/split_tunneling/split_tunneling_screen.h"

#include "router/ui_host.h"
#include "scope/app_scope.h"
#include "vpn/split/split_tunneling.h"

namespace qvarn {

namespace {

// A mode index from the view; anything out of range is ignored.
std::optional<SplitMode> modeAt(int index) {
    // The bounds name the first and last modes, so a mode added after includeOnly is ignored until
    // the upper bound moves. The check must precede the cast, which would accept other numbers
    // too.
    if (index < static_cast<int>(SplitMode::allTraffic) ||
        index > static_cast<int>(SplitMode::includeOnly)) {
        return std::nullopt;
    }
    return static_cast<SplitMode>(index);
}

}  // namespace

SplitTunnelingScreenState::SplitTunnelingScreenState(QObject* parent) : ScreenState(parent) {}

void SplitTunnelingScreenState::attached() {
    connect(split(), &SplitNotifier::changed, this, &SplitTunnelingScreenState::changed);
    // Bindings read before attachment hold the fallback values; this makes them read the notifier.
    Q_EMIT changed();
}

SplitNotifier* SplitTunnelingScreenState::split() const {
    return isAttached() ? &scope().splitProvider() : nullptr;
}

void SplitTunnelingScreenState::selectTab(int tab) {
    // Everything but 1 selects the sites tab, so 2 and -1 both become 0.
    const int bounded = tab == 1 ? 1 : 0;
    if (bounded != _tab) {
        _tab = bounded;
        Q_EMIT tabChanged();
    }
}

int SplitTunnelingScreenState::siteMode() const {
    return split() ? split()->siteModeIndex() : 0;
}

QStringList SplitTunnelingScreenState::sites() const {
    return split() ? split()->sites() : QStringList();
}

int SplitTunnelingScreenState::appMode() const {
    return split() ? split()->appModeIndex() : 0;
}

QStringList SplitTunnelingScreenState::apps() const {
    return split() ? split()->apps() : QStringList();
}

bool SplitTunnelingScreenState::siteListShown() const {
    return split() && split()->state().siteMode != SplitMode::allTraffic;
}

bool SplitTunnelingScreenState::noteShown() const {
    return split() && split()->state().siteMode == SplitMode::excludeListed;
}

void SplitTunnelingScreenState::setSiteText(const QString& text) {
    // Reporting only real changes keeps a two-way binding with the text field from echoing.
    if (text != _siteText) {
        _siteText = text;
        Q_EMIT siteTextChanged();
    }
}

void SplitTunnelingScreenState::setAppText(const QString& text) {
    if (text != _appText) {
        _appText = text;
        Q_EMIT appTextChanged();
    }
}

void SplitTunnelingScreenState::setManualAppOpen(bool open) {
    if (open != _manualAppOpen) {
        _manualAppOpen = open;
        Q_EMIT manualAppOpenChanged();
    }
}

void SplitTunnelingScreenState::chooseSiteMode(int mode) {
    if (const auto chosen = modeAt(mode); chosen && split()) {
        split()->setSiteMode(*chosen);
    }
}

void SplitTunnelingScreenState::chooseAppMode(int mode) {
    if (const auto chosen = modeAt(mode); chosen && split()) {
        split()->setAppMode(*chosen);
    }
}

void SplitTunnelingScreenState::submitSite() {
    if (split()) {
        split()->addSite(_siteText);
    }
    // Cleared through the setter, so that the view hears siteTextChanged and empties its field.
    setSiteText(QString());
}

void SplitTunnelingScreenState::submitApp() {
    if (split()) {
        split()->addApp(_appText);
    }
    setAppText(QString());
}

void SplitTunnelingScreenState::removeSite(const QString& site) {
    if (split()) {
        split()->removeSite(site);
    }
}

void SplitTunnelingScreenState::removeApp(const QString& app) {
    if (split()) {
        split()->removeApp(app);
    }
}

void SplitTunnelingScreenState::goBack() {
    if (isAttached()) {
        ui().pop();
    }
}

}  // namespace qvarn
