#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "api/models.h"
#include "vpn/firewall/packet_filter.h"

namespace qvarn {

// How much the kill switch blocks: nothing; from the user's connect to the user's disconnect
// ("при обрыве"); or at all times, from boot on ("всегда").
enum class KillSwitchLevel { off, onDrop, always };

// The stored names of the levels: "off", "on_drop", "always".
QString killSwitchLevelName(KillSwitchLevel level);
// Unknown or missing names read as off.
KillSwitchLevel killSwitchLevelFromName(const QString& name);

// A tunnel: its adapter, the adapter's own addresses, by which the rules know its traffic
// (known before the adapter exists, and kept by it on every start; empty: the rules go by the
// adapter's name), and the DNS servers it hands out (empty: any address through the adapter
// counts as the tunnel's DNS).
struct TunnelAdapter {
    QString alias;
    QStringList addresses;
    QStringList dnsServers;
};

struct KillSwitchInput {
    // The level in force now: a "при обрыве" switch outside a session is off.
    KillSwitchLevel level = KillSwitchLevel::off;
    bool allowLan = false;
    // The tunnel being brought up or up.
    std::optional<TunnelAdapter> tunnel;
    // The tunnel servers' addresses as the engine reaches them; the tunnel programs may reach
    // these and nothing else. Empty: where the server is not known yet, the programs may reach
    // any address.
    QStringList serverEndpoints;
    QString clientExecutable;
    QStringList tunnelExecutables;
};

// The rules that keep traffic inside the tunnel: everything else in both families and both
// directions is blocked, apart from loopback, the tunnel adapter, DHCP and neighbour discovery,
// our own programs, and the local network when allowed. DNS goes only through the tunnel; with
// the level off a tunnel still gets those DNS rules alone, since Windows asks every
// interface's DNS servers. Off and no tunnel: no rules.
FilterRuleSet killSwitchRules(const KillSwitchInput& input);

// What a tunnel configuration tells before its engine runs: the adapter it brings up, the DNS
// servers it sets, and the server addresses written as addresses (names are resolved by the
// engine and stay out).
struct TunnelPlan {
    TunnelAdapter adapter;
    QStringList serverEndpoints;
};
TunnelPlan tunnelPlanFor(const TunnelConfigDto& config);

}  // namespace qvarn
