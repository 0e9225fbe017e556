/*
 * Keeps a model of a Windows host's network as JSON in a state folder: adapters, routes and filter
 * rules, plus the answers drawn from them. Writers go through update, which locks, loads, runs the
 * caller's change on the loaded state and commits the whole file; edits to a state obtained from
 * load alone stay in memory. Loading first discards adapters whose owner is gone, then the routes
 * that depended on them. For a flow, route picks the path by longest prefix, and the filter rules
 * are then matched against that path, so a verdict depends on both.
 */
#include "support/winhost/winhost_network.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

#include "support/winhost/winhost_files.h"
#include "support/winhost/winhost_process.h"

namespace qvarn::winhost {

namespace {

// A missing file, invalid JSON or a top-level array gives an empty object, so a folder without a
// state file loads as an empty network.
QJsonObject readObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// "pid:<n>" lives while the process runs; "service:<name>:<token>" while that very
// installation of the service exists.
bool ownerAlive(const QString& stateFolder, const QString& owner) {
    // An entry without an owner is tied to no process or service and outlives them all.
    if (owner.isEmpty()) {
        return true;
    }
    const QStringList parts = owner.split(':');
    if (parts.value(0) == "pid") {
        return processAlive(parts.value(1).toLongLong());
    }
    // The token ties the entry to one installation: "service:tun:abc" needs tun.json to hold the
    // token "abc". A reinstall under the same name with another token makes the old entry dead, as
    // does a deleted service file.
    if (parts.value(0) == "service" && parts.size() == 3) {
        const QJsonObject service = readObject(
            QDir(stateFolder).filePath(QString("%1/%2.json").arg(kServicesFolder, parts[1])));
        return service.value("token").toString() == parts[2];
    }
    return false;
}

QStringList toStrings(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        list.append(item.toString());
    }
    return list;
}

bool isFamily(const QString& address, QAbstractSocket::NetworkLayerProtocol family) {
    return QHostAddress(address.section('/', 0, 0)).protocol() == family;
}

}  // namespace

bool processAlive(qint64 pid) {
#ifdef Q_OS_UNIX
    // Signal 0 only probes for existence, and EPERM means the process exists under another user.
    // Zero and negative values must be refused first, because kill would take them as process
    // groups.
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) {
        return false;
    }
    // A process that has exited but was not yet reaped still answers kill, so its state letter is
    // read as well.
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The command name stands in parentheses and may contain ")" itself, so the last one is
        // sought. In "42 (a) b) S 1" the state "S" is two characters after it.
        const qsizetype close = text.lastIndexOf(')');
        if (close >= 0 && close + 2 < text.size()) {
            return text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
        }
    }
    // Without a readable /proc entry the answer from kill stands.
    return true;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

bool parsePrefix(const QString& text, QHostAddress* network, int* length) {
    const QString address = text.section('/', 0, 0).trimmed();
    QHostAddress parsed;
    if (!parsed.setAddress(address)) {
        return false;
    }
    const int full = parsed.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
    int prefixLength = full;
    if (text.contains('/')) {
        bool ok = false;
        prefixLength = text.section('/', 1).trimmed().toInt(&ok);
        if (!ok || prefixLength < 0 || prefixLength > full) {
            return false;
        }
    }
    *network = parsed;
    *length = prefixLength;
    return true;
}

// Dead entries are dropped from the returned state, not from the file; they leave the disk with
// the next successful update.
NetworkState NetworkState::load(const QString& stateFolder) {
    NetworkState state = fromJson(readObject(QDir(stateFolder).filePath(kNetworkFile)));
    QList<NetInterface> live;
    for (const NetInterface& adapter : state.interfaces) {
        if (ownerAlive(stateFolder, adapter.owner)) {
            live.append(adapter);
        }
    }
    state.interfaces = live;
    QList<NetRoute> routes;
    for (const NetRoute& route : state.routes) {
        // Adapters must already be filtered here. A missing adapter yields nullopt, which differs
        // even from an empty owner, so its routes go too. Comparing owners also drops a route
        // whose interface index has since passed to someone else.
        if (state.ownerOf(route.ifIndex) == route.owner) {
            routes.append(route);
        }
    }
    state.routes = routes;
    return state;
}

// Returns false if the lock is not obtained within five seconds or the file cannot be opened or
// committed. In the latter cases the change has already run, so its side effects outside the state
// remain.
bool NetworkState::update(const QString& stateFolder,
                          const std::function<void(NetworkState&)>& change) {
    QLockFile lock(QDir(stateFolder).filePath(kNetworkLockFile));
    if (!lock.tryLock(5000)) {
        return false;
    }
    // Loading under the lock keeps two concurrent updates from overwriting each other's changes.
    NetworkState state = load(stateFolder);
    change(state);
    // The new content replaces the old file only at commit, so load, which takes no lock, does not
    // see a half-written file. The lock is declared earlier and is therefore released after this
    // object is gone.
    QSaveFile file(QDir(stateFolder).filePath(kNetworkFile));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QJsonDocument(state.toJson()).toJson());
    return file.commit();
}

// Nullopt means no such adapter, while an empty string means an adapter without an owner.
std::optional<QString> NetworkState::ownerOf(int ifIndex) const {
    if (const NetInterface* adapter = interfaceByIndex(ifIndex)) {
        return adapter->owner;
    }
    return std::nullopt;
}

// The pointer refers into the list and must not be kept across adding or removing adapters.
const NetInterface* NetworkState::interfaceByIndex(int ifIndex) const {
    for (const NetInterface& adapter : interfaces) {
        if (adapter.ifIndex == ifIndex) {
            return &adapter;
        }
    }
    return nullptr;
}

NetInterface* NetworkState::interfaceByIndex(int ifIndex) {
    for (NetInterface& adapter : interfaces) {
        if (adapter.ifIndex == ifIndex) {
            return &adapter;
        }
    }
    return nullptr;
}

const NetInterface* NetworkState::interfaceByAlias(const QString& alias) const {
    for (const NetInterface& adapter : interfaces) {
        if (adapter.alias.compare(alias, Qt::CaseInsensitive) == 0) {
            return &adapter;
        }
    }
    return nullptr;
}

// An adapter with the same index is replaced, and its routes are lost with it, so routes have to
// be added after the adapter.
void NetworkState::addInterface(const NetInterface& adapter) {
    removeInterface(adapter.ifIndex);
    interfaces.append(adapter);
}

void NetworkState::removeInterface(int ifIndex) {
    interfaces.removeIf([&](const NetInterface& adapter) { return adapter.ifIndex == ifIndex; });
    routes.removeIf([&](const NetRoute& route) { return route.ifIndex == ifIndex; });
}

bool NetworkState::addRoute(const QString& prefix, const QString& nextHop, int ifIndex,
                            int metric) {
    QHostAddress network;
    int length = 0;
    const NetInterface* adapter = interfaceByIndex(ifIndex);
    if (!adapter || !parsePrefix(prefix, &network, &length)) {
        return false;
    }
    // Rebuilding the text from the parsed address makes different spellings of one prefix, such as
    // upper and lower case IPv6, compare equal. The next hop is compared as given.
    const QString normalised = QString("%1/%2").arg(network.toString()).arg(length);
    // Adding the same prefix, interface and next hop again just updates the metric; a different
    // next hop stays as a second route.
    routes.removeIf([&](const NetRoute& route) {
        return route.prefix == normalised && route.ifIndex == ifIndex && route.nextHop == nextHop;
    });
    // The route takes over the adapter's owner, which load later requires to match.
    routes.append({normalised, nextHop, ifIndex, metric, adapter->owner});
    return true;
}

int NetworkState::removeRoutes(const QString& prefix, int ifIndex) {
    QHostAddress network;
    int length = 0;
    if (!parsePrefix(prefix, &network, &length)) {
        return 0;
    }
    const bool anyLength = !prefix.contains('/');
    const qsizetype before = routes.size();
    routes.removeIf([&](const NetRoute& route) {
        QHostAddress routeNetwork;
        int routeLength = 0;
        parsePrefix(route.prefix, &routeNetwork, &routeLength);
        return routeNetwork == network && (anyLength || routeLength == length) &&
               (ifIndex == 0 || route.ifIndex == ifIndex);
    });
    return static_cast<int>(before - routes.size());
}

bool NetworkState::setDns(int ifIndex, QAbstractSocket::NetworkLayerProtocol family,
                          const QStringList& servers) {
    NetInterface* adapter = interfaceByIndex(ifIndex);
    if (!adapter) {
        return false;
    }
    // Only the given family is replaced, and an empty list clears it. Servers of the other family
    // stay and now come before the new ones.
    adapter->dns.removeIf([&](const QString& server) { return isFamily(server, family); });
    adapter->dns.append(servers);
    return true;
}

bool NetworkState::setMetric(int ifIndex, QAbstractSocket::NetworkLayerProtocol family,
                             int metric) {
    NetInterface* adapter = interfaceByIndex(ifIndex);
    if (!adapter) {
        return false;
    }
    (family == QAbstractSocket::IPv6Protocol ? adapter->metric6 : adapter->metric4) = metric;
    return true;
}

std::optional<NetPath> NetworkState::route(const QHostAddress& destination) const {
    struct Candidate {
        int length;
        int metric;
        const NetInterface* adapter;
        QString nextHop;
    };
    const bool v6 = destination.protocol() == QAbstractSocket::IPv6Protocol;
    std::optional<Candidate> best;
    const auto consider = [&](const QString& prefix, const NetInterface* adapter,
                              const QString& nextHop, int routeMetric) {
        QHostAddress network;
        int length = 0;
        if (!adapter || !parsePrefix(prefix, &network, &length) ||
            network.protocol() != destination.protocol() ||
            !destination.isInSubnet(network, length)) {
            return;
        }
        // The total adds the adapter's metric for the destination's family, so the same route can
        // rank differently once setMetric changes its adapter.
        const int metric = routeMetric + (v6 ? adapter->metric6 : adapter->metric4);
        if (!best || length > best->length || (length == best->length && metric < best->metric)) {
            best = Candidate{length, metric, adapter, nextHop};
        }
    };
    for (const NetInterface& adapter : interfaces) {
        for (const QString& address : adapter.addresses) {
            // An adapter's own address acts as a directly connected route, with the unspecified
            // address as next hop. With an adapter metric of 25 it totals 281, so an explicit
            // route of equal length and metric 0 on that adapter, totalling 25, is preferred.
            consider(address, &adapter, v6 ? "::" : "0.0.0.0", 256);
        }
    }
    for (const NetRoute& route : routes) {
        consider(route.prefix, interfaceByIndex(route.ifIndex), route.nextHop, route.metric);
    }
    if (!best) {
        return std::nullopt;
    }
    return NetPath{best->adapter->ifIndex, best->adapter->alias, best->nextHop,
                   best->adapter->isTunnel()};
}

// Servers come in adapter order, then in each adapter's own order; metrics play no part and
// duplicates are kept.
QList<NetDnsServer> NetworkState::dnsInEffect() const {
    QList<NetDnsServer> servers;
    for (const NetInterface& adapter : interfaces) {
        for (const QString& server : adapter.dns) {
            servers.append({server, adapter.ifIndex, adapter.alias, adapter.isTunnel()});
        }
    }
    return servers;
}

namespace {

// Each condition in the rule must hold, and an absent field sets no condition, so an empty rule
// matches every flow.
bool ruleMatches(const NetworkState& state, const QJsonObject& rule, const NetFlow& flow,
                 const NetPath& path, bool loopback) {
    const QHostAddress destination(flow.destination);
    const QString prefix = rule.value("remotePrefix").toString();
    QHostAddress network;
    int length = 0;
    if (!prefix.isEmpty() &&
        (!parsePrefix(prefix, &network, &length) || network.protocol() != destination.protocol() ||
         !destination.isInSubnet(network, length))) {
        return false;
    }
    const QString direction = rule.value("direction").toString();
    // Any other direction text, including none, matches both ways.
    if ((direction == "outbound" && flow.inbound) || (direction == "inbound" && !flow.inbound)) {
        return false;
    }
    const QString protocol = rule.value("protocol").toString();
    if (!protocol.isEmpty() && protocol != "any" && protocol != flow.protocol) {
        return false;
    }
    const int remotePort = rule.value("remotePort").toInt();
    const int localPort = rule.value("localPort").toInt();
    // Zero is a real ICMP type, so absence is marked by -1 here, whereas port 0 means any port.
    const int icmpType = rule.value("icmpType").toInt(-1);
    if ((remotePort != 0 && remotePort != flow.port) ||
        (localPort != 0 && localPort != flow.localPort) ||
        (icmpType >= 0 && icmpType != flow.icmpType)) {
        return false;
    }
    const QString application = rule.value("application").toString();
    if (!application.isEmpty() && application.compare(flow.program, Qt::CaseInsensitive) != 0) {
        return false;
    }
    const QString local = rule.value("localPrefix").toString();
    if (!local.isEmpty()) {
        // The local prefix is tested against the addresses of the adapter the path uses, not
        // against the flow. One address inside it is enough; a path whose index has no adapter in
        // the state cannot match.
        const NetInterface* adapter = state.interfaceByIndex(path.ifIndex);
        parsePrefix(local, &network, &length);
        bool carries = false;
        for (const QString& address : adapter ? adapter->addresses : QStringList()) {
            const QHostAddress own(address.section('/', 0, 0));
            carries = carries ||
                      (own.protocol() == network.protocol() && own.isInSubnet(network, length));
        }
        if (!carries) {
            return false;
        }
    }
    const QString alias = rule.value("interfaceAlias").toString();
    if (!alias.isEmpty() && alias.compare(path.alias, Qt::CaseInsensitive) != 0) {
        return false;
    }
    return !rule.value("loopbackOnly").toBool() || loopback;
}

}  // namespace

NetFlowVerdict NetworkState::flow(const NetFlow& flow) const {
    NetFlowVerdict verdict;
    const QHostAddress destination(flow.destination);
    const bool loopback = destination.isLoopback();
    // Loopback needs no adapter or route in the state, but the filters below still apply to it.
    if (loopback) {
        verdict.path = NetPath{1, "Loopback Pseudo-Interface 1", QString(), false};
    } else {
        verdict.path = route(destination);
    }
    // Without a route no filter is consulted and the verdict keeps its initial values.
    if (!verdict.path) {
        return verdict;
    }
    int bestWeight = -1;
    // If no rule matches, the flow is permitted and decidedBy stays untouched.
    bool permitted = true;
    for (const QJsonValue& value : filters) {
        const QJsonObject rule = value.toObject();
        if (!ruleMatches(*this, rule, flow, *verdict.path, loopback)) {
            continue;
        }
        const int weight = rule.value("weight").toInt();
        // Any action other than "permit" counts as a block.
        const bool permits = rule.value("action").toString() == "permit";
        // The heaviest rule decides, and at equal weight a block wins in either order: a block at
        // 10 replaces a permit at 10, and a later permit at 10 does not replace the block.
        if (weight > bestWeight || (weight == bestWeight && !permits)) {
            bestWeight = weight;
            permitted = permits;
            verdict.decidedBy = rule.value("name").toString();
        }
    }
    verdict.allowed = permitted;
    return verdict;
}

QString NetworkState::physicalRouteAnswer() const {
    const NetRoute* best = nullptr;
    int bestScore = 0;
    for (const NetRoute& route : routes) {
        const NetInterface* adapter = interfaceByIndex(route.ifIndex);
        if (route.prefix != "0.0.0.0/0" || route.nextHop == "0.0.0.0" || !adapter ||
            !adapter->hardware || (adapter->type != 6 && adapter->type != 71)) {
            continue;
        }
        // Route and adapter metrics count together: 0 + 25 beats 10 + 20. On a tie the earlier
        // route stays.
        const int score = route.metric + adapter->metric4;
        if (!best || score < bestScore) {
            best = &route;
            bestScore = score;
        }
    }
    return best ? QString("%1|%2\r\n").arg(best->nextHop).arg(best->ifIndex) : QString();
}

// Meant for comparing two states as text. Type, hardware flag, owner and addresses are left out,
// so a change in those alone does not show.
QString NetworkState::snapshot() const {
    QStringList lines;
    for (const NetInterface& adapter : interfaces) {
        lines.append(QString("if %1 %2 metric %3/%4 dns %5")
                         .arg(adapter.ifIndex)
                         .arg(adapter.alias)
                         .arg(adapter.metric4)
                         .arg(adapter.metric6)
                         .arg(adapter.dns.join(',')));
    }
    for (const NetRoute& route : routes) {
        lines.append(QString("route %1 via %2 if %3 metric %4")
                         .arg(route.prefix, route.nextHop)
                         .arg(route.ifIndex)
                         .arg(route.metric));
    }
    for (const QJsonValue& rule : filters) {
        lines.append(
            "filter " +
            QString::fromUtf8(QJsonDocument(rule.toObject()).toJson(QJsonDocument::Compact)));
    }
    // Sorting hides the order in which entries were added, while the order of DNS servers within a
    // line still counts.
    lines.sort();
    return lines.join('\n');
}

// The keys must stay in step with fromJson: update rewrites the whole file, so a field known to
// one side alone would be lost there.
QJsonObject NetworkState::toJson() const {
    QJsonArray interfaceArray;
    for (const NetInterface& adapter : interfaces) {
        interfaceArray.append(
            QJsonObject{{"ifIndex", adapter.ifIndex},
                        {"alias", adapter.alias},
                        {"type", adapter.type},
                        {"hardware", adapter.hardware},
                        {"owner", adapter.owner},
                        {"metric4", adapter.metric4},
                        {"metric6", adapter.metric6},
                        {"addresses", QJsonArray::fromStringList(adapter.addresses)},
                        {"dns", QJsonArray::fromStringList(adapter.dns)}});
    }
    QJsonArray routeArray;
    for (const NetRoute& route : routes) {
        routeArray.append(QJsonObject{{"prefix", route.prefix},
                                      {"nextHop", route.nextHop},
                                      {"ifIndex", route.ifIndex},
                                      {"metric", route.metric},
                                      {"owner", route.owner}});
    }
    return {{"interfaces", interfaceArray}, {"routes", routeArray}, {"filters", filters}};
}

NetworkState NetworkState::fromJson(const QJsonObject& json) {
    NetworkState state;
    for (const QJsonValue& value : json.value("interfaces").toArray()) {
        const QJsonObject item = value.toObject();
        // Values are positional and must follow the field order of NetInterface. A missing type
        // becomes 6, a missing owner an empty one, which load keeps as alive.
        state.interfaces.append({item.value("ifIndex").toInt(), item.value("alias").toString(),
                                 item.value("type").toInt(6), item.value("hardware").toBool(),
                                 item.value("owner").toString(), item.value("metric4").toInt(),
                                 item.value("metric6").toInt(), toStrings(item.value("addresses")),
                                 toStrings(item.value("dns"))});
    }
    for (const QJsonValue& value : json.value("routes").toArray()) {
        const QJsonObject item = value.toObject();
        state.routes.append({item.value("prefix").toString(), item.value("nextHop").toString(),
                             item.value("ifIndex").toInt(), item.value("metric").toInt(),
                             item.value("owner").toString()});
    }
    // Rules are carried as raw JSON, so fields unknown to ruleMatches survive a load and save.
    state.filters = json.value("filters").toArray();
    return state;
}

}  // namespace qvarn::winhost
