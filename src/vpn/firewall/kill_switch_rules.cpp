/*
 * Turns the kill switch's settings into a list of packet-filter rules and reads the tunnel part of
 * those settings from a tunnel configuration. tunnelPlanFor extracts adapter, DNS and server
 * addresses, dropping what does not parse as an address, and killSwitchRules builds the rule set
 * from data of that shape. Small helpers each append one group of rules to a shared list. The
 * order in the list decides nothing; the weights settle which rule wins, so a new rule needs a
 * weight that fits the scale below. Nothing here touches the system: the result is plain data for
 * PacketFilter.
 */
#include "vpn/firewall/kill_switch_rules.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

#include "vpn/stelm/stelm_link.h"

namespace qvarn {

namespace {

// Within our sublayer the highest matching weight decides. Our own programs and loopback come
// first; DNS outranks the tunnel adapter and the local network, so a resolver on the LAN or on
// the uplink never answers while the tunnel's does; the block of everything else comes last.
enum Weight : int {
    blockAll = 0,
    localNetwork = 8,
    dhcpAndNeighbours = 9,
    tunnelAdapter = 10,
    dnsOutsideTunnel = 12,
    dnsThroughTunnel = 13,
    ownPrograms = 14,
    loopback = 15,
};

// Private ranges, link-local and multicast of both families, and the IPv4 broadcast.
const QStringList kLocalNetworkPrefixes = {
    QStringLiteral("10.0.0.0/8"),     QStringLiteral("172.16.0.0/12"),
    QStringLiteral("192.168.0.0/16"), QStringLiteral("169.254.0.0/16"),
    QStringLiteral("224.0.0.0/4"),    QStringLiteral("255.255.255.255/32"),
    QStringLiteral("fc00::/7"),       QStringLiteral("fe80::/10"),
    QStringLiteral("ff00::/8"),
};

// Router solicitation and advertisement, neighbour solicitation and advertisement, redirect.
constexpr int kNeighbourDiscoveryTypes[] = {133, 134, 135, 136, 137};

// Conditions left unset match anything, so a caller must narrow the returned rule before appending
// it; a bare permit would open all traffic at its weight.
FilterRule permit(const QString& name, int weight) {
    FilterRule rule;
    rule.name = name;
    rule.action = FilterAction::permit;
    rule.weight = weight;
    return rule;
}

QString hostPrefix(const QString& address) {
    const QHostAddress parsed(address);
    return QStringLiteral("%1/%2")
        .arg(parsed.toString())
        .arg(parsed.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32);
}

bool isAddress(const QString& text) {
    QHostAddress parsed;
    return parsed.setAddress(text);
}

// The rule once for each of the tunnel's addresses, or for its adapter by name.
void addOnTunnel(QList<FilterRule>& rules, const FilterRule& rule, const TunnelAdapter& tunnel) {
    // Going by name needs the adapter to exist when the rules are applied, because the Windows
    // engine looks the alias up and fails the whole change if it cannot.
    if (tunnel.addresses.isEmpty()) {
        FilterRule byName = rule;
        byName.interfaceAlias = tunnel.alias;
        rules.append(byName);
        return;
    }
    // The conditions of one rule must all hold together, so two local addresses cannot share a
    // rule: a tunnel with an IPv4 and an IPv6 address gets two.
    for (const QString& address : tunnel.addresses) {
        FilterRule byAddress = rule;
        byAddress.localPrefix = hostPrefix(address);
        rules.append(byAddress);
    }
}

// Port 53 outside the tunnel is blocked; with a tunnel up, its DNS servers are reachable
// through it.
void addDnsRules(QList<FilterRule>& rules, const std::optional<TunnelAdapter>& tunnel) {
    for (const FilterProtocol protocol : {FilterProtocol::udp, FilterProtocol::tcp}) {
        if (tunnel) {
            // A list holding one empty string still runs the loop below once, giving a permit
            // without a remote address, instead of no permit at all.
            const QStringList servers =
                tunnel->dnsServers.isEmpty() ? QStringList{QString()} : tunnel->dnsServers;
            for (const QString& server : servers) {
                FilterRule rule =
                    permit(QStringLiteral("Qvarn: DNS через туннель"), dnsThroughTunnel);
                rule.direction = FilterDirection::outbound;
                rule.protocol = protocol;
                rule.remotePort = 53;
                rule.remotePrefix = server.isEmpty() ? QString() : hostPrefix(server);
                addOnTunnel(rules, rule, *tunnel);
            }
        }
        FilterRule block;
        block.name = QStringLiteral("Qvarn: DNS мимо туннеля");
        block.weight = dnsOutsideTunnel;
        block.protocol = protocol;
        block.remotePort = 53;
        block.bootTime = true;
        rules.append(block);
    }
}

void addOwnProgramRules(QList<FilterRule>& rules, const KillSwitchInput& input) {
    // An empty application means any program, so without this check a missing path would become a
    // permit for everything at weight 14.
    if (!input.clientExecutable.isEmpty()) {
        FilterRule client = permit(QStringLiteral("Qvarn: клиент"), ownPrograms);
        client.application = input.clientExecutable;
        rules.append(client);
    }
    for (const QString& program : input.tunnelExecutables) {
        if (input.serverEndpoints.isEmpty()) {
            FilterRule rule = permit(QStringLiteral("Qvarn: программа туннеля"), ownPrograms);
            rule.application = program;
            rules.append(rule);
            continue;
        }
        // One rule per pair of program and server: two programs and three addresses give six
        // rules.
        for (const QString& endpoint : input.serverEndpoints) {
            FilterRule rule =
                permit(QStringLiteral("Qvarn: программа туннеля к серверу"), ownPrograms);
            rule.application = program;
            rule.remotePrefix = hostPrefix(endpoint);
            rules.append(rule);
        }
    }
}

void addLinkRules(QList<FilterRule>& rules, bool allowLan) {
    FilterRule dhcp4 = permit(QStringLiteral("Qvarn: DHCP"), dhcpAndNeighbours);
    dhcp4.protocol = FilterProtocol::udp;
    dhcp4.localPort = 68;
    dhcp4.remotePort = 67;
    dhcp4.bootTime = true;
    rules.append(dhcp4);
    // The copy keeps protocol, weight and boot mark; only the name and the port pair differ.
    FilterRule dhcp6 = dhcp4;
    dhcp6.name = QStringLiteral("Qvarn: DHCPv6");
    dhcp6.localPort = 546;
    dhcp6.remotePort = 547;
    rules.append(dhcp6);
    // A rule holds a single ICMP type, hence one rule for each. IPv6 finds routers and link
    // addresses with these messages, so blocking them would also stop IPv6 traffic that other
    // rules permit.
    for (const int type : kNeighbourDiscoveryTypes) {
        FilterRule neighbours =
            permit(QStringLiteral("Qvarn: обнаружение соседей"), dhcpAndNeighbours);
        neighbours.protocol = FilterProtocol::icmpv6;
        neighbours.icmpType = type;
        neighbours.bootTime = true;
        rules.append(neighbours);
    }
    if (!allowLan) {
        return;
    }
    for (const QString& prefix : kLocalNetworkPrefixes) {
        FilterRule lan = permit(QStringLiteral("Qvarn: локальная сеть"), localNetwork);
        lan.remotePrefix = prefix;
        lan.bootTime = true;
        rules.append(lan);
    }
}

QStringList wgQuickValues(const QString& wgQuick, const QString& key) {
    QStringList values;
    for (const QString& line : wgQuick.split(QLatin1Char('\n'))) {
        const QString name = line.section(QLatin1Char('='), 0, 0).trimmed();
        if (name.compare(key, Qt::CaseInsensitive) == 0) {
            for (const QString& item : line.section(QLatin1Char('='), 1).split(QLatin1Char(','))) {
                if (!item.trimmed().isEmpty()) {
                    values.append(item.trimmed());
                }
            }
        }
    }
    return values;
}

// "1.2.3.4:51820" or "[2001:db8::1]:51820" gives the address; a name gives nothing.
QString endpointAddress(const QString& endpoint) {
    // Everything before the last colon, so the colons inside an IPv6 address survive. Text without
    // a colon gives an empty host and therefore no address.
    QString host = endpoint.section(QLatin1Char(':'), 0, -2);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    return isAddress(host) ? host : QString();
}

QStringList addressesOnly(const QStringList& texts) {
    QStringList addresses;
    for (const QString& text : texts) {
        // Duplicates are compared as text, so two spellings of one IPv6 address both stay. Empty
        // strings fail the address test and drop out.
        if (isAddress(text) && !addresses.contains(text)) {
            addresses.append(text);
        }
    }
    return addresses;
}

}  // namespace

QString killSwitchLevelName(KillSwitchLevel level) {
    switch (level) {
        case KillSwitchLevel::onDrop:
            return QStringLiteral("on_drop");
        case KillSwitchLevel::always:
            return QStringLiteral("always");
        case KillSwitchLevel::off:
            break;
    }
    return QStringLiteral("off");
}

// The comparison is exact: "Always" reads as off. The names must stay in step with
// killSwitchLevelName.
KillSwitchLevel killSwitchLevelFromName(const QString& name) {
    if (name == QLatin1String("on_drop")) {
        return KillSwitchLevel::onDrop;
    }
    if (name == QLatin1String("always")) {
        return KillSwitchLevel::always;
    }
    return KillSwitchLevel::off;
}

FilterRuleSet killSwitchRules(const KillSwitchInput& input) {
    QList<FilterRule> rules;
    const bool blocks = input.level != KillSwitchLevel::off;
    // An empty set makes PacketFilter::apply take the provider and sublayer out along with the
    // rules.
    if (!blocks && !input.tunnel) {
        return {};
    }
    if (blocks) {
        FilterRule ownLoopback = permit(QStringLiteral("Qvarn: loopback"), loopback);
        ownLoopback.loopbackOnly = true;
        ownLoopback.bootTime = true;
        rules.append(ownLoopback);
        addOwnProgramRules(rules, input);
    }
    addDnsRules(rules, input.tunnel);
    if (!blocks) {
        return {rules};
    }
    if (input.tunnel) {
        addOnTunnel(rules, permit(QStringLiteral("Qvarn: туннель"), tunnelAdapter), *input.tunnel);
    }
    addLinkRules(rules, input.allowLan);
    // No conditions and the default block action: it matches all traffic, and at weight 0 loses to
    // every permit above.
    FilterRule everything;
    everything.name = QStringLiteral("Qvarn: всё остальное");
    everything.weight = blockAll;
    everything.bootTime = input.level == KillSwitchLevel::always;
    rules.append(everything);
    // The helpers mark rules for boot without knowing the level; for onDrop the marks are cleared
    // here, so no boot-time filters are made from them.
    if (input.level != KillSwitchLevel::always) {
        for (FilterRule& rule : rules) {
            rule.bootTime = false;
        }
    }
    return {rules};
}

TunnelPlan tunnelPlanFor(const TunnelConfigDto& config) {
    TunnelPlan plan;
    if (config.isVless()) {
        // sing-box takes every DNS query that reaches its adapter, whatever the address.
        plan.adapter.alias = QStringLiteral("qvarn0");
        plan.adapter.addresses = {QStringLiteral("172.19.0.1")};
        // Text that is not valid JSON gives an empty object, hence no server address and an empty
        // endpoint list.
        const QJsonObject outbound =
            QJsonDocument::fromJson(config.vless_outbound.toUtf8()).object();
        plan.serverEndpoints = addressesOnly({outbound.value("server").toString()});
    } else if (config.isStelm() || config.isStelmWhite()) {
        const stelm::StelmLink link = stelm::parseStelmLink(config.stelm_link);
        plan.adapter = {QStringLiteral("stelm0"),
                        addressesOnly({stelm::addressPart(link.clientIp)}),
                        addressesOnly({link.dns})};
        // In white mode stelm.exe talks to the bridge on loopback, and the client to the relay.
        if (config.stelm_ws_url.isEmpty() || !config.isStelmWhite()) {
            plan.serverEndpoints = addressesOnly({link.host});
        }
    } else {
        QStringList addresses;
        for (const QString& address : wgQuickValues(config.wg_quick, "Address")) {
            addresses.append(address.section(QLatin1Char('/'), 0, 0));
        }
        // A wg-quick DNS line may also carry search domains; addressesOnly drops them.
        plan.adapter = {QStringLiteral("awg0"), addressesOnly(addresses),
                        addressesOnly(wgQuickValues(config.wg_quick, "DNS"))};
        for (const QString& endpoint : wgQuickValues(config.wg_quick, "Endpoint")) {
            plan.serverEndpoints.append(addressesOnly({endpointAddress(endpoint)}));
        }
    }
    return plan;
}

}  // namespace qvarn
