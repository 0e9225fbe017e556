#pragma once

#include <qcoro/qcorotask.h>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace qvarn {

class ProcessRunner;

// What a tunnel must hold once it is up, for its traffic not to leave around it.
struct TunnelExpectation {
    QString adapter;  // the tunnel adapter's name: "stelm0", "awg0", "qvarn0"
    // Everything goes through the tunnel: public IPv4 addresses in both halves of the address
    // space, and IPv6 either through the tunnel or nowhere at all.
    bool fullTunnel = true;
    // Split tunnelling: these addresses (and only these are checked) go through the tunnel.
    QStringList tunnelledDestinations;
    // The tunnel's own server: its packets must leave through the physical uplink, or the
    // tunnel would carry itself.
    QStringList bypassDestinations;
    // The tunnel adapter carries DNS servers of its own.
    bool needsDns = true;
};

// The host's answer, as the check script prints it.
struct HostNetworkView {
    std::optional<int> tunnelIfIndex;
    // Per destination: the interface index of the route Windows picks; none when there is no
    // route at all.
    QMap<QString, std::optional<int>> routeInterface;
    // DNS servers per interface index, for every interface that has some.
    QMap<int, QStringList> dnsServers;
};

// Public addresses whose routes stand for "the internet" (never contacted: only the routing
// table is asked). One in each IPv4 half, so two half-default routes are both checked.
inline const QStringList kTunnelProbeDestinations = {
    QStringLiteral("1.0.0.1"), QStringLiteral("198.51.100.1"), QStringLiteral("2001:db8::1")};

// The PowerShell script that reports the adapter's index, the chosen route to each
// destination and every interface's DNS servers, one "tunnel|", "route|" or "dns|" line each.
QString tunnelCheckScript(const QString& adapter, const QStringList& destinations);
// Reads the script's lines; anything else PowerShell prints (warnings) is skipped.
HostNetworkView parseHostNetworkView(const QString& output);
// What keeps the traffic from going through the tunnel, in words for the user; empty when the
// tunnel carries it all.
QStringList missingTunnelPieces(const HostNetworkView& view, const TunnelExpectation& expected);
// The message for a tunnel that came up without carrying the traffic.
QString tunnelNotCarryingMessage(const QString& adapter, const QStringList& missing);

// Asks Windows, through PowerShell, whether a tunnel carries the machine's traffic.
class TunnelCheck {
public:
    TunnelCheck(ProcessRunner& processes, std::chrono::milliseconds toolTimeout);

    // Empty when the tunnel carries the traffic; otherwise what is missing. A host that cannot
    // be asked counts as missing everything, and says so.
    QCoro::Task<QStringList> missing(TunnelExpectation expected);
    // The tunnel adapter's index as the last check found it.
    std::optional<int> tunnelIfIndex() const { return _tunnelIfIndex; }
    // Whether the adapter has gone, with every route through its former index; none when the
    // host could not be asked.
    QCoro::Task<std::optional<bool>> adapterGone(QString adapter, std::optional<int> formerIfIndex);

private:
    QCoro::Task<std::optional<HostNetworkView>> read(QString adapter, QStringList destinations);

    ProcessRunner& _processes;
    std::chrono::milliseconds _toolTimeout;
    QString _failure;  // why the last read failed
    std::optional<int> _tunnelIfIndex;
};

}  // namespace qvarn
