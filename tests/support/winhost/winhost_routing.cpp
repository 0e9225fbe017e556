// The machine's network as the Windows tools show and change it: route.exe, netsh, and the
// PowerShell check the client runs once a tunnel is up.

#include "winhost_routing.h"

#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>

#include "winhost_netsh_arguments.h"
#include "winhost_network.h"

namespace qvarn::winhost {

// The check the client runs once a tunnel is up, answered from the network state: the tunnel
// adapter's index, the chosen route to each destination, every interface's DNS servers.
int tunnelCheck(const StateFolder& state, const QString& command) {
    // Without a quoted -Name, or with an alias no interface bears, the tunnel line is left out,
    // but the route and dns lines are still written and the exit code stays 0.
    const std::optional<QString> alias = quotedArgument(command, "-Name");
    // Captures the list inside "foreach ($d in @(...))". A command without that loop leaves the
    // capture empty, so no route line is written.
    static const QRegularExpression list(R"(foreach \(\$d in @\(([^)]*)\)\))");
    const QString destinations = list.match(command).captured(1);
    const NetworkState net = NetworkState::load(state.folder());
    QString out;
    if (const NetInterface* adapter = alias ? net.interfaceByAlias(*alias) : nullptr) {
        out += QString("tunnel|%1\r\n").arg(adapter->ifIndex);
    }
    for (const QString& quoted : destinations.split(',', Qt::SkipEmptyParts)) {
        const QString literal = quoted.trimmed();
        const QString destination =
            literal.size() >= 2 ? literal.mid(1, literal.size() - 2) : literal;
        const std::optional<NetPath> path = net.route(QHostAddress(destination));
        out += path ? QString("route|%1|%2|%3\r\n")
                          .arg(destination)
                          .arg(path->ifIndex)
                          .arg(path->nextHop)
                    : QString("route|%1||\r\n").arg(destination);
    }
    for (const NetInterface& adapter : net.interfaces) {
        if (!adapter.dns.isEmpty()) {
            out += QString("dns|%1|%2\r\n").arg(adapter.ifIndex).arg(adapter.dns.join(','));
        }
    }
    writeOut(stdout, out);
    return 0;
}

// sing-box's adapter (and the routes it sets with it) appear a moment after the client started
// it; when the scenario says they will, the check waits for them, as the adapter query does.
void settleTunnelQuery(const StateFolder& state, const QString& command) {
    const std::optional<QString> alias = quotedArgument(command, "-Name");
    const QJsonObject singBox = state.engine("sing-box");
    // One step scripted to fail is enough to skip the wait below.
    bool failingStep = false;
    for (const QString& step : {"routes", "routes6", "metric", "dns"}) {
        failingStep = failingStep || stepBehaviour(singBox, step) == "fails";
    }
    // Waits only for qvarn0, and only when the scenario sets no missing adapter, failing step,
    // adapter delay or early exit; an unset "adapter" counts as true. A command without -Name also
    // returns here, which is what lets the loop dereference the alias.
    if (alias != QString("qvarn0") || !singBox.value("adapter").toBool(true) || failingStep ||
        singBox.value("adapterDelayMs").toInt(0) > 0 || singBox.contains("exitAfterMs")) {
        return;
    }
    QElapsedTimer waited;
    waited.start();
    // The state is loaded again on each pass, so an adapter written to the folder meanwhile is
    // seen. The wait ends when it appears, when kAdapterSettleMs has passed, or when the state
    // folder is gone.
    while (!NetworkState::load(state.folder()).interfaceByAlias(*alias) &&
           waited.elapsed() < kAdapterSettleMs && state.exists()) {
        QThread::msleep(5);
    }
}

// ---- the routing table: route.exe and netsh ----

namespace {

int prefixLengthOfMask(const QString& mask) {
    QHostAddress address;
    if (!address.setAddress(mask) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        return -1;
    }
    quint32 bits = address.toIPv4Address();
    int length = 0;
    while (bits & 0x80000000u) {
        ++length;
        bits <<= 1;
    }
    return bits == 0 ? length : -1;
}

// The interface a gateway is reached through: the one whose subnet holds it.
int interfaceForGateway(const NetworkState& net, const QString& gateway) {
    const QHostAddress address(gateway);
    for (const NetInterface& adapter : net.interfaces) {
        for (const QString& own : adapter.addresses) {
            QHostAddress network;
            int length = 0;
            if (parsePrefix(own, &network, &length) && address.isInSubnet(network, length)) {
                return adapter.ifIndex;
            }
        }
    }
    // Zero says that no interface's subnet holds the gateway; route() hands it on to addRoute as
    // the interface.
    return 0;
}

QString routeTable(const NetworkState& net) {
    QString table =
        "===========================================================================\r\n"
        "IPv4 Route Table\r\n"
        "Network Destination/Prefix     Gateway         Interface  Metric\r\n";
    for (const NetRoute& route : net.routes) {
        // Negative widths pad on the right and positive ones on the left, so the texts line up at
        // their start and the numbers at their end.
        table += QString("%1 %2 %3 %4\r\n")
                     .arg(route.prefix, -30)
                     .arg(route.nextHop, -15)
                     .arg(route.ifIndex, 10)
                     .arg(route.metric, 6);
    }
    return table;
}

}  // namespace

// route add <dest> [mask <m>] <gateway> [metric <n>] [if <i>] | delete <dest> | print
int route(const StateFolder& state, const QStringList& args) {
    const QString command = args.value(0).toLower();
    if (command == "print") {
        writeOut(stdout, routeTable(NetworkState::load(state.folder())));
        return 0;
    }
    if (command == "delete" && args.size() >= 2) {
        // The count is carried out of the update by reference, since it decides between the error
        // and OK once the change is done.
        int removed = 0;
        NetworkState::update(state.folder(),
                             [&](NetworkState& net) { removed = net.removeRoutes(args[1]); });
        if (removed == 0) {
            writeOut(stderr, "The route deletion failed: Element not found.\r\n");
            return 1;
        }
        writeOut(stdout, " OK!\r\n");
        return 0;
    }
    if (command != "add" || args.size() < 3) {
        return 0;  // nothing a client sends; nothing changes
    }
    qsizetype at = 2;
    // Without a mask the route is for a single host, hence /32.
    int length = 32;
    if (args.value(at).compare("mask", Qt::CaseInsensitive) == 0) {
        length = prefixLengthOfMask(args.value(at + 1));
        at += 2;
    }
    const QString gateway = args.value(at++);
    int metric = 0;
    int ifIndex = 0;
    // The options are read as name and value pairs in any order. Unknown names are skipped with
    // their value, and a last name without a value is ignored.
    for (; at + 1 < args.size(); at += 2) {
        if (args[at].compare("metric", Qt::CaseInsensitive) == 0) {
            metric = args[at + 1].toInt();
        } else if (args[at].compare("if", Qt::CaseInsensitive) == 0) {
            ifIndex = args[at + 1].toInt();
        }
    }
    bool added = false;
    NetworkState::update(state.folder(), [&](NetworkState& net) {
        // An interface given with "if" wins over the lookup. The lookup runs inside the update, so
        // it sees the same state the route is added to.
        const int through = ifIndex > 0 ? ifIndex : interfaceForGateway(net, gateway);
        // A bad mask (-1) stops here before addRoute is called, so the table is unchanged and the
        // error below is reported.
        added = length >= 0 &&
                net.addRoute(QString("%1/%2").arg(args[1]).arg(length), gateway, through, metric);
    });
    if (!added) {
        writeOut(stderr, "The route addition failed: The parameter is incorrect.\r\n");
        return 1;
    }
    writeOut(stdout, " OK!\r\n");
    return 0;
}

// netsh interface ipv4|ipv6 add|delete route <prefix> <if> [nexthop] [metric=n] [store=...]
//                           set interface <if> metric=<n>
//                           set dnsservers <if> static <address> [primary] | dhcp
//                           add dnsservers <if> <address> | delete dnsservers <if> all
int netsh(const StateFolder& state, const QStringList& args) {
    // At least five arguments are needed for the fixed indexes below; anything shorter, or outside
    // "interface", succeeds without a change.
    if (args.value(0).compare("interface", Qt::CaseInsensitive) != 0 || args.size() < 5) {
        return 0;
    }
    const QAbstractSocket::NetworkLayerProtocol family = familyOf(args[1]);
    const QString verb = args[2].toLower();
    const QString object = args[3].toLower();
    // The first four words are "interface", the family, the verb and the object; only what follows
    // is split into positional and name=value arguments.
    const NetshArguments split = splitNetshArguments(args.mid(4));
    const QStringList& positional = split.positional;
    const QMap<QString, QString>& named = split.named;
    bool done = false;
    NetworkState::update(state.folder(), [&](NetworkState& net) {
        // A route command has its prefix first and the interface second; the others start with the
        // interface. A named interface= wins over the position.
        const QString interfaceName =
            named.value("interface", positional.value(object == "route" ? 1 : 0));
        bool isIndex = false;
        int ifIndex = interfaceName.toInt(&isIndex);
        // A name that isn't a whole number is looked up as an alias; an unknown alias becomes 0.
        if (!isIndex) {
            const NetInterface* adapter = net.interfaceByAlias(interfaceName);
            ifIndex = adapter ? adapter->ifIndex : 0;
        }
        // Leaving here keeps done false, so the answer is "Element not found." It also ensures
        // that the branches below work on an interface that exists.
        if (!net.interfaceByIndex(ifIndex)) {
            return;
        }
        // The unspecified address of the family stands for a route without a gateway, used when no
        // next hop is given.
        const QString onLink = family == QAbstractSocket::IPv6Protocol ? "::" : "0.0.0.0";
        if (object == "route" && verb == "add") {
            done = net.addRoute(positional.value(0),
                                named.value("nexthop", positional.value(2, onLink)), ifIndex,
                                named.value("metric", "256").toInt());
        } else if (object == "route" && verb == "delete") {
            // Removes the prefix on this interface only, unlike "route delete", which names no
            // interface.
            done = net.removeRoutes(positional.value(0), ifIndex) > 0;
        } else if (object == "interface" && verb == "set" && named.contains("metric")) {
            done = net.setMetric(ifIndex, family, named.value("metric").toInt());
        } else if (object.startsWith("dnsserver") && verb == "set") {
            const QString source = named.value("source", positional.value(1)).toLower();
            const QString address = named.value("address", positional.value(2));
            // Anything but "static" with an address, such as dhcp, sets an empty server list.
            done = net.setDns(
                ifIndex, family,
                source == "static" && !address.isEmpty() ? QStringList{address} : QStringList{});
        } else if (object.startsWith("dnsserver") && verb == "add") {
            // Not null, since the index was checked above. The server goes after those already
            // there, so the order of the commands is the order of the servers.
            NetInterface* adapter = net.interfaceByIndex(ifIndex);
            adapter->dns.append(named.value("address", positional.value(1)));
            done = true;
        } else if (object.startsWith("dnsserver") && verb == "delete") {
            done = net.setDns(ifIndex, family, {});
        }
    });
    // An unknown interface, an unmatched command and a refused change all end here. The message
    // goes to stdout, where route() uses stderr for its errors.
    if (!done) {
        writeOut(stdout, "Element not found.\r\n\r\n");
        return 1;
    }
    writeOut(stdout, "Ok.\r\n\r\n");
    return 0;
}

}  // namespace qvarn::winhost
