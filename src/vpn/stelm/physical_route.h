#pragma once

#include <QString>
#include <optional>

namespace qvarn {

// The physical uplink: the next hop of the chosen IPv4 default route and its adapter's index.
struct PhysicalRoute {
    QString gateway;
    int ifIndex = 0;  // greater than 0

    bool operator==(const PhysicalRoute&) const = default;
};

// Reads the "{next hop}|{interface index}" answer of the physical-route script. Only the last
// non-blank line counts, so warnings PowerShell prints before it do no harm.
std::optional<PhysicalRoute> parsePhysicalRoute(const QString& output);

// The PowerShell script that picks the physical default route: among IPv4 default routes with
// a real next hop on an adapter that is up, a hardware interface and Ethernet (6) or Wi-Fi (71),
// the one with the lowest route + interface metric (the first on a tie). Virtual adapters,
// other VPNs among them, never qualify.
extern const QString kPhysicalRouteScript;

}  // namespace qvarn
