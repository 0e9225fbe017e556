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

// The PowerShell script that picks the physical default route, among IPv4 default routes on an
// adapter that is up: first those with a real next hop on a hardware Ethernet (6) or Wi-Fi (71)
// adapter; only when there is none, a point-to-point uplink (PPP and PPPoE 23, mobile
// broadband 243 and 244), whose default route is often on-link (next hop 0.0.0.0, which then
// pins on-link). Within a group, the lowest route + interface metric wins (the first on a
// tie). Other virtual adapters never qualify; Windows' own dial-up VPN connections are PPP
// interfaces too, so they may only when no wired or Wi-Fi uplink exists.
extern const QString kPhysicalRouteScript;

}  // namespace qvarn
