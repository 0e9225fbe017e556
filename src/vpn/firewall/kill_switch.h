#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "api/models.h"
#include "vpn/firewall/kill_switch_rules.h"
#include "vpn/firewall/packet_filter.h"
#include "vpn/vpn_service.h"

namespace qvarn {

class SettingsStore;
class SystemInfo;

// "Блокировать интернет без VPN": keeps the packet filter's rules in step with the chosen
// level, the LAN option and the tunnel. A session runs from the user's connect (any connect
// starts one) to the user's disconnect, a sign-out or an unblock, and is stored, so a client
// that crashed or was killed mid-session keeps blocking at its next start. While a tunnel is
// being brought up or is up, the rules let it through; in between (a drop, a recovery, a
// crashed tunnel program) only our own programs get out.
class KillSwitchNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr const char* levelKey = "qv_kill_switch";
    static constexpr const char* allowLanKey = "qv_kill_switch_lan";
    static constexpr const char* sessionKey = "qv_kill_switch_session";

    KillSwitchNotifier(SettingsStore& settings, const SystemInfo& system,
                       std::unique_ptr<FilterEngine> engine, QObject* parent = nullptr);

    KillSwitchLevel level() const;
    bool allowLan() const;
    bool sessionActive() const;
    // Traffic is blocked now and no tunnel carries it: the rules in force block, and no tunnel
    // is up or coming up.
    bool blocksWithoutTunnel() const { return _blocksWithoutTunnel; }
    // Why the rules could not follow the last change, for the user; empty after a success.
    QString lastError() const { return _lastError; }

    // Follows the tunnel state of the service from now on.
    void follow(VpnService& vpn);
    // The tunnel state changed (follow() calls this).
    void tunnelStateChanged(VpnState state, const std::optional<TunnelConfigDto>& config);

    // Store the choice and apply it. Throw StateError when the rules could not follow; the
    // stored choice and the rules then stay as they were.
    void setLevel(KillSwitchLevel level);
    void setAllowLan(bool allow);
    // The user's disconnect: the session ends.
    void endSession();
    // Sign-out: the session ends and every blocking rule goes, whatever the level; a tunnel
    // that is still up keeps its DNS rules until it goes.
    void signOut();
    // The tray's unblock: the level goes down to off and every rule goes.
    void unblock();
    // At start: rules of "всегда", or of a session that was running when the last run ended,
    // are put in force again; any others (stale ones) are removed. Never throws.
    void startUp();

Q_SIGNALS:
    void changed();

private:
    KillSwitchLevel effectiveLevel(KillSwitchLevel level, bool session) const;
    FilterRuleSet rulesFor(KillSwitchLevel level, bool allowLan, bool session) const;
    // Puts the rules for these settings in force. Throws StateError.
    void applyRules(KillSwitchLevel level, bool allowLan, bool session);
    // The same, for the stored settings, with failures logged and kept in lastError().
    void reconcile();
    void setSession(bool active);

    SettingsStore& _settings;
    const SystemInfo& _system;
    PacketFilter _filter;
    VpnState _vpnState = VpnState::disconnected;
    std::optional<TunnelConfigDto> _tunnelConfig;
    // Signed out: nothing blocks until the next connect or a change of the level.
    bool _signedOut = false;
    bool _blocksWithoutTunnel = false;
    QString _lastError;
};

// `qvarn --unblock`: the tray's unblock from the command line, for a user whose client cannot
// start.
inline constexpr char unblockArgument[] = "--unblock";

}  // namespace qvarn
