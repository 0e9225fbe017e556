#pragma once

#include <QString>
#include <chrono>

#include "support/backend/demo_data.h"

namespace qvarn::test {

// Lays out the demo's simulated Windows host in its shared state folder (QVARN_WINHOST_DIR),
// replacing whatever scenario and network were there: the home network (Ethernet behind
// 192.168.1.1, the only way the tunnels' own routes can leave), tunnel programs that stay up
// for `tunnelLifetime`, and for "udp-blocked" a network that drops UDP tunnels. False when a
// file could not be written.
bool layOutDemoHost(const QString& stateFolder, DemoNetwork network,
                    std::chrono::milliseconds tunnelLifetime = std::chrono::hours(24));

}  // namespace qvarn::test
