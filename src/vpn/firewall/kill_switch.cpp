/*
 * Turns the stored kill switch settings and the tunnel's last reported state into packet filter
 * rules. Tunnel changes come in through follow() and tunnelStateChanged(), the user's choices
 * through the setters, and both end in applyRules(), which builds a rule set and hands it to the
 * filter. The rules also depend on the _vpnState, _tunnelConfig and _signedOut members, so these
 * must be updated before applyRules() runs. reconcile() works from stored settings and keeps a
 * StateError in _lastError, while setLevel() and setAllowLan() try the new value first, store it
 * only on success and rethrow.
 */
#include "vpn/firewall/kill_switch.h"

#include <QPointer>

#include "base/state_error.h"
#include "platform/debug_log.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "vpn/engine_common.h"

namespace qvarn {

namespace {

bool tunnelWanted(VpnState state) {
    return state == VpnState::connecting || state == VpnState::connected;
}

}  // namespace

KillSwitchNotifier::KillSwitchNotifier(SettingsStore& settings, const SystemInfo& system,
                                       std::unique_ptr<FilterEngine> engine, QObject* parent)
    : QObject(parent), _settings(settings), _system(system), _filter(std::move(engine)) {}

KillSwitchLevel KillSwitchNotifier::level() const {
    return killSwitchLevelFromName(_settings.text(QLatin1String(levelKey)).value_or(QString()));
}

bool KillSwitchNotifier::allowLan() const {
    return _settings.boolean(QLatin1String(allowLanKey)).value_or(false);
}

bool KillSwitchNotifier::sessionActive() const {
    return _settings.boolean(QLatin1String(sessionKey)).value_or(false);
}

// Only records the present state and subscribes; the rules stay as they are until the next
// reconcile() or setter.
void KillSwitchNotifier::follow(VpnService& vpn) {
    _vpnState = vpn.state();
    _tunnelConfig = vpn.currentConfig();
    // A change is delivered later, maybe after the service was replaced (tests, the demo).
    QPointer<VpnService> source(&vpn);
    vpn.listen(this, [this, source](VpnState state) {
        tunnelStateChanged(state, source ? source->currentConfig() : _tunnelConfig);
    });
}

void KillSwitchNotifier::tunnelStateChanged(VpnState state,
                                            const std::optional<TunnelConfigDto>& config) {
    _vpnState = state;
    _tunnelConfig = config;
    // Only connecting opens a session, and no other state closes it here, so after a drop onDrop
    // still finds it active and keeps blocking.
    if (state == VpnState::connecting) {
        _signedOut = false;
        if (!sessionActive()) {
            setSession(true);
        }
    }
    reconcile();
}

KillSwitchLevel KillSwitchNotifier::effectiveLevel(KillSwitchLevel level, bool session) const {
    if (_signedOut) {
        return KillSwitchLevel::off;
    }
    // The session matters to onDrop alone: onDrop without a session becomes off, onDrop with one
    // stays, and other levels pass unchanged.
    return level == KillSwitchLevel::onDrop && !session ? KillSwitchLevel::off : level;
}

FilterRuleSet KillSwitchNotifier::rulesFor(KillSwitchLevel level, bool allowLan,
                                           bool session) const {
    KillSwitchInput input;
    input.level = effectiveLevel(level, session);
    input.allowLan = allowLan;
    // A config may still be held after the tunnel went down; without this state check its adapter
    // and servers would stay in the rules.
    if (tunnelWanted(_vpnState) && _tunnelConfig) {
        const TunnelPlan plan = tunnelPlanFor(*_tunnelConfig);
        input.tunnel = plan.adapter;
        input.serverEndpoints = plan.serverEndpoints;
    }
    input.clientExecutable = _system.executablePath();
    const QString programs = _system.executableFolder();
    input.tunnelExecutables = {
        joinPath(programs, QStringLiteral("amneziawg.exe")),
        joinPath(programs, QStringLiteral("stelm.exe")),
        joinPath(joinPath(_system.applicationSupportFolder(), QStringLiteral("sing-box")),
                 QStringLiteral("sing-box.exe")),
    };
    return killSwitchRules(input);
}

void KillSwitchNotifier::applyRules(KillSwitchLevel level, bool allowLan, bool session) {
    const FilterRuleSet rules = rulesFor(level, allowLan, session);
    if (rules.isEmpty()) {
        _filter.removeAll();
    } else {
        _filter.apply(rules);
    }
    // Judged by the effective level, not by whether rules exist, since a set may hold rules that
    // do not block, such as DNS rules after a sign-out.
    const bool blocks = effectiveLevel(level, session) != KillSwitchLevel::off;
    const bool wasBlocking = _blocksWithoutTunnel;
    // Reached only once the filter accepted the change; after a throw the flag still describes the
    // previous rules.
    _blocksWithoutTunnel = blocks && !tunnelWanted(_vpnState);
    _lastError.clear();
    if (wasBlocking != _blocksWithoutTunnel) {
        debugLog(_blocksWithoutTunnel ? QStringLiteral("[killswitch] blocking without a tunnel")
                                      : QStringLiteral("[killswitch] not blocking"));
    }
}

void KillSwitchNotifier::reconcile() {
    try {
        applyRules(level(), allowLan(), sessionActive());
    } catch (const StateError& error) {
        _lastError = error.message();
        debugLog(QStringLiteral("[killswitch] ") + error.message());
    }
    Q_EMIT changed();
}

void KillSwitchNotifier::setSession(bool active) {
    _settings.setBoolean(QLatin1String(sessionKey), active);
}

void KillSwitchNotifier::setLevel(KillSwitchLevel wanted) {
    // Cleared before applyRules(), where effectiveLevel() would otherwise turn the wanted level
    // into off.
    _signedOut = false;
    // Turning the switch on mid-connection protects the connection at once.
    const bool session = sessionActive() || tunnelWanted(_vpnState);
    try {
        applyRules(wanted, allowLan(), wanted != KillSwitchLevel::off && session);
    } catch (const StateError& error) {
        _lastError = error.message();
        Q_EMIT changed();
        throw;
    }
    _settings.setText(QLatin1String(levelKey), killSwitchLevelName(wanted));
    setSession(wanted != KillSwitchLevel::off && session);
    Q_EMIT changed();
}

void KillSwitchNotifier::setAllowLan(bool allow) {
    try {
        applyRules(level(), allow, sessionActive());
    } catch (const StateError& error) {
        _lastError = error.message();
        Q_EMIT changed();
        throw;
    }
    _settings.setBoolean(QLatin1String(allowLanKey), allow);
    Q_EMIT changed();
}

void KillSwitchNotifier::endSession() {
    // Stored first because reconcile() reads the session back from the settings.
    setSession(false);
    reconcile();
}

void KillSwitchNotifier::signOut() {
    // Overrides the level without changing the stored choice, which counts again at the next
    // connect.
    _signedOut = true;
    setSession(false);
    reconcile();
}

void KillSwitchNotifier::unblock() {
    setLevel(KillSwitchLevel::off);
}

void KillSwitchNotifier::startUp() {
    if (level() == KillSwitchLevel::off) {
        // A leftover session would count in setLevel(), so choosing onDrop later with no tunnel
        // would block at once.
        setSession(false);
    }
    reconcile();
}

}  // namespace qvarn
