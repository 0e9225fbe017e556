#pragma once

#include <QMetaType>
#include <array>
#include <utility>

#include "vpn/firewall/kill_switch_rules.h"

// The kill switch's leak table: the events of a connection's life after which the checks run,
// and what they expect at each level. The simulated host and the network lab ask the same table.

namespace qvarn::test {

enum class LeakEvent {
    connected,
    programCrash,
    clientKilled,
    recovery,
    disconnect,
    signOut,
    quit,
    nextStart
};

inline constexpr std::array<std::pair<const char*, KillSwitchLevel>, 3> kLeakLevels{{
    {"off", KillSwitchLevel::off},
    {"при обрыве", KillSwitchLevel::onDrop},
    {"всегда", KillSwitchLevel::always},
}};

inline constexpr std::array<std::pair<const char*, LeakEvent>, 8> kLeakEvents{{
    {"connected", LeakEvent::connected},
    {"program crash", LeakEvent::programCrash},
    {"client killed", LeakEvent::clientKilled},
    {"recovery", LeakEvent::recovery},
    {"disconnect", LeakEvent::disconnect},
    {"sign-out", LeakEvent::signOut},
    {"quit", LeakEvent::quit},
    {"next start", LeakEvent::nextStart},
}};

struct LeakExpectation {
    // Traffic outside a tunnel must not pass.
    bool blocks = false;
    // The tunnel carries the public traffic.
    bool tunnelUp = false;
    // The uplink's resolver gets nothing.
    bool dnsHeld = false;
};

// After a connect at the level and then the event.
inline LeakExpectation expectedAfter(KillSwitchLevel level, LeakEvent event) {
    // The user's disconnect and sign-out end the session; the rest leave it as it was.
    const bool inSession = level != KillSwitchLevel::off && event != LeakEvent::disconnect &&
                           event != LeakEvent::signOut;
    return {
        // Sign-out lifts the block at every level.
        .blocks = event != LeakEvent::signOut && (level == KillSwitchLevel::always ||
                                                  (level == KillSwitchLevel::onDrop && inSession)),
        .tunnelUp = event == LeakEvent::connected || event == LeakEvent::recovery ||
                    event == LeakEvent::signOut,
        // DNS stays inside for as long as the client counts the connection as up; a killed
        // client leaves its rules as they were, the DNS rules of the tunnel included.
        .dnsHeld = event != LeakEvent::disconnect && event != LeakEvent::nextStart,
    };
}

// In the gap between a tunnel's death and the recovery's reconnect: the session holds.
inline LeakExpectation expectedInRecoveryGap(KillSwitchLevel level) {
    return {.blocks = level != KillSwitchLevel::off, .tunnelUp = false, .dnsHeld = false};
}

}  // namespace qvarn::test

Q_DECLARE_METATYPE(qvarn::test::LeakEvent)
