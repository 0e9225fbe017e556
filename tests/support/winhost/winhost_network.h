#pragma once

// The simulated machine's network state, shared by the look-alike tools (which change it) and
// the tests (which ask it where traffic goes). It lives in one JSON file in the state folder,
// changed under a lock file, so the look-alikes of one test may run side by side.
//
// What it holds, as Windows does: interfaces (the machine's own uplinks, and the tunnel
// adapters the tunnel programs bring up) with their addresses, per-family interface metric and
// DNS servers; and the routing table. A tunnel adapter belongs to its owner (a running
// look-alike, or an installed tunnel service): when the owner is gone, the adapter is gone, and
// with it every route and setting made on it, exactly as Windows drops them with the adapter.
// A later adapter with the same index starts clean.

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace qvarn::winhost {

struct NetInterface {
    int ifIndex = 0;
    QString alias;  // "Ethernet", "stelm0", "awg0", "qvarn0"
    int type = 6;   // IANA interface type: 6 Ethernet, 71 Wi-Fi, 53 virtual
    bool hardware = true;
    // Who the adapter belongs to: empty for the machine's own; "pid:<n>" for a running
    // look-alike; "service:<name>:<token>" for an installed tunnel service.
    QString owner;
    int metric4 = 25;
    int metric6 = 25;
    QStringList addresses;  // with prefix length: "192.168.1.10/24", "2001:db8:1::10/64"
    QStringList dns;        // DNS servers of both families, in order

    bool isTunnel() const { return !owner.isEmpty(); }
};

struct NetRoute {
    QString prefix;   // "0.0.0.0/0", "128.0.0.0/1", "::/0", "10.0.0.5/32"
    QString nextHop;  // "0.0.0.0" / "::" for on-link routes
    int ifIndex = 0;
    int metric = 0;
    QString owner;  // the owner of the interface when the route was made
};

// Where a packet to one destination goes.
struct NetPath {
    int ifIndex = 0;
    QString alias;
    QString nextHop;
    bool tunnel = false;
};

// One DNS server in effect, and the interface its queries leave through.
struct NetDnsServer {
    QString server;
    int ifIndex = 0;
    QString alias;
    bool tunnel = false;
};

// One connection the leak tests ask about: a program sending to an address (or, inbound,
// receiving from it).
struct NetFlow {
    QString program;  // the sender's full path; empty for a program of nobody in particular
    QString destination;
    QString protocol = QStringLiteral("tcp");  // "tcp", "udp", "icmpv6"
    int port = 0;                              // the remote port
    int localPort = 0;
    int icmpType = -1;
    bool inbound = false;
};

// Whether the flow passes the packet filter, and the path it takes.
struct NetFlowVerdict {
    bool allowed = false;
    std::optional<NetPath> path;  // none: no route at all
    QString decidedBy;            // the name of the deciding filter rule; empty: no rule matched
};

class NetworkState {
public:
    // Reads the state folder's network file; interfaces whose owner is gone, and routes made on
    // them, are left out.
    static NetworkState load(const QString& stateFolder);
    // Reads, changes and writes the state under the folder's lock. Gives false when the lock
    // or the write failed.
    static bool update(const QString& stateFolder,
                       const std::function<void(NetworkState&)>& change);

    QList<NetInterface> interfaces;
    QList<NetRoute> routes;
    // The client's packet-filter rules in force, as the client's filter engine committed them
    // (persistent: they belong to no process and outlive every one).
    QJsonArray filters;

    const NetInterface* interfaceByIndex(int ifIndex) const;
    NetInterface* interfaceByIndex(int ifIndex);
    const NetInterface* interfaceByAlias(const QString& alias) const;

    // Adds or replaces the adapter with this index (a fresh adapter keeps nothing of an
    // earlier one with the same index).
    void addInterface(const NetInterface& adapter);
    void removeInterface(int ifIndex);
    // Adds a route on a live interface; false when there is no such interface.
    bool addRoute(const QString& prefix, const QString& nextHop, int ifIndex, int metric);
    // Removes the routes to `prefix`: a bare address matches any prefix length with that
    // network address, as route.exe does. ifIndex 0 matches every interface. Gives how many.
    int removeRoutes(const QString& prefix, int ifIndex = 0);
    // Replaces the DNS servers of one family on an interface.
    bool setDns(int ifIndex, QAbstractSocket::NetworkLayerProtocol family,
                const QStringList& servers);
    bool setMetric(int ifIndex, QAbstractSocket::NetworkLayerProtocol family, int metric);

    // The route Windows picks for `destination`: the longest matching prefix, then the lowest
    // route metric plus interface metric, then the first listed. The interfaces' own subnets
    // count as on-link routes. None when nothing matches.
    std::optional<NetPath> route(const QHostAddress& destination) const;
    // Smart multi-homed name resolution: a query goes to the DNS servers of every interface
    // that has some, each through its own interface.
    QList<NetDnsServer> dnsInEffect() const;
    // Where the flow goes (loopback addresses stay on the loopback interface, index 1) and
    // whether the filter rules let it: the matching rule of the highest weight decides, a block
    // on a tie; with no matching rule it passes.
    NetFlowVerdict flow(const NetFlow& flow) const;
    // What PowerShell's physical-route script prints: among the IPv4 default routes through a
    // gateway on an Ethernet or Wi-Fi hardware adapter, the one with the lowest total metric,
    // as "<gateway>|<ifIndex>". Empty when there is none.
    QString physicalRouteAnswer() const;
    // A stable text of every live interface, setting and route, for "the host is unchanged".
    QString snapshot() const;

    QJsonObject toJson() const;
    static NetworkState fromJson(const QJsonObject& json);

private:
    std::optional<QString> ownerOf(int ifIndex) const;
};

// Parses "a.b.c.d/n" or "x::y/n"; a bare address is a host prefix.
bool parsePrefix(const QString& text, QHostAddress* network, int* length);

}  // namespace qvarn::winhost
