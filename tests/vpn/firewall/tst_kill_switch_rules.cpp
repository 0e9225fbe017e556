// The kill switch's rule set, judged by what it lets through: each row puts the rules of one
// situation on a small simulated machine (an Ethernet uplink with IPv6, and a Stelm tunnel
// that carries IPv4 only while up) and asks whether one flow passes, and through which
// interface. Then what a tunnel configuration tells the rules before its engine runs.

#include <QtTest>

#include "support/winhost/winhost_network.h"
#include "vpn/firewall/kill_switch_rules.h"

using namespace qvarn;
using namespace qvarn::winhost;

namespace {

// Each flow row is judged in three moves: machine() builds the routing, input() and
// killSwitchRules() produce the rules, and NetworkState::flow() gives a verdict on the flow that
// flowFrom() parses from text. Rules reach the machine as JSON through toJson(). The constants are
// shared by rule input, routes and parsed flows, so program paths and the server address match on
// both sides. Other tests inspect the rule set directly, or check the plan that tunnelPlanFor()
// derives from a configuration. Each test builds its own state, so none depends on another having
// run.
const QString kClient = "C:\\Program Files\\Qvarn\\qvarn.exe";
const QString kStelm = "C:\\Program Files\\Qvarn\\stelm.exe";
const QString kBrowser = "C:\\Program Files\\Browser\\browser.exe";
const QString kServer = "203.0.113.50";

// Routing alone decides the interface here; filters start unset and the caller assigns them. With
// the tunnel up the Ethernet routes stay in place, so traffic can still leave around the tunnel
// unless a rule stops it.
NetworkState machine(bool tunnelUp) {
    NetworkState state;
    state.addInterface({7,
                        "Ethernet",
                        6,
                        true,
                        QString(),
                        25,
                        25,
                        {"192.168.1.10/24", "2001:db8:1::10/64"},
                        {"192.168.1.1"}});
    state.addRoute("0.0.0.0/0", "192.168.1.1", 7, 0);
    state.addRoute("::/0", "fe80::1", 7, 0);
    state.addRoute(kServer + "/32", "192.168.1.1", 7, 1);
    if (tunnelUp) {
        state.addInterface(
            {42, "stelm0", 53, false, "pid:1", 1, 1, {"10.66.0.7/32"}, {"10.66.0.1"}});
        state.addRoute("0.0.0.0/1", "0.0.0.0", 42, 1);
        state.addRoute("128.0.0.0/1", "0.0.0.0", 42, 1);
    }
    return state;
}

// Pass the same tunnelUp to machine() and here, or the rules describe a different machine from the
// one they are tried on. The tunnel stays unset when it is down. The server, client and tunnel
// program are given in both states.
KillSwitchInput input(KillSwitchLevel level, bool tunnelUp, bool lan) {
    KillSwitchInput in;
    in.level = level;
    in.allowLan = lan;
    if (tunnelUp) {
        // The alias, address and DNS server repeat those of interface 42 in machine(), the address
        // without its /32. Change them in both places together.
        in.tunnel = TunnelAdapter{"stelm0", {"10.66.0.7"}, {"10.66.0.1"}};
    }
    in.serverEndpoints = {kServer};
    in.clientExecutable = kClient;
    in.tunnelExecutables = {kStelm};
    return in;
}

QJsonArray toJson(const FilterRuleSet& set) {
    QJsonArray rules;
    for (const FilterRule& rule : set.rules) {
        rules.append(filterRuleToJson(rule));
    }
    return rules;
}

// Expects at least three words, or four with "in", and does not check the count. A program name
// outside the map gives an empty path, so a misspelt row would run as an unnamed program.
NetFlow flowFrom(const QString& text) {
    // "program proto destination:port", e.g. "browser udp 192.168.1.1:53"; "in" before the
    // protocol for inbound; icmpv6 takes the type in place of the port.
    const QStringList words = text.split(' ');
    const QMap<QString, QString> programs = {
        {"browser", kBrowser}, {"client", kClient}, {"stelm", kStelm}};
    NetFlow flow;
    flow.program = programs.value(words[0]);
    qsizetype at = 1;
    if (words[at] == "in") {
        flow.inbound = true;
        ++at;
    }
    flow.protocol = words[at];
    const QString target = words[at + 1];
    // Splitting at the last colon keeps IPv6 whole: "[2606:4700::1111]:443" gives
    // "[2606:4700::1111]" and 443, and the brackets are then removed. For "[fe80::1]:135" under
    // icmpv6 the 135 becomes the ICMP type, and the port is not set.
    flow.destination = target.section(':', 0, -2).remove('[').remove(']');
    const int number = target.section(':', -1).toInt();
    (flow.protocol == "icmpv6" ? flow.icmpType : flow.port) = number;
    // A DHCP client sends from port 68 to port 67, and the text form has no place for a local
    // port, so it is filled in here. Other flows keep the default local port.
    if (flow.protocol == "udp" && flow.port == 67) {
        flow.localPort = 68;
    }
    return flow;
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table first, and its
// namesake then runs once per row.
class TstKillSwitchRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void flows_data() {
        QTest::addColumn<KillSwitchLevel>("level");
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<bool>("lan");
        QTest::addColumn<QString>("flow");
        // "blocked", or the interface the flow leaves through.
        QTest::addColumn<QString>("expected");

        using L = KillSwitchLevel;
        const QList<std::tuple<const char*, L, bool, bool, const char*, const char*>> rows = {
            // Off without a tunnel: no rules at all.
            {"off, down: web", L::off, false, false, "browser tcp 8.8.8.8:443", "Ethernet"},
            {"off, down: ISP DNS", L::off, false, false, "browser udp 192.168.1.1:53", "Ethernet"},
            // Off with a tunnel: DNS only through the tunnel; everything else as routed.
            {"off, up: web", L::off, true, false, "browser tcp 8.8.8.8:443", "stelm0"},
            {"off, up: IPv6 web", L::off, true, false, "browser tcp [2606:4700::1111]:443",
             "Ethernet"},
            {"off, up: ISP DNS", L::off, true, false, "browser udp 192.168.1.1:53", "blocked"},
            {"off, up: ISP DNS over TCP", L::off, true, false, "browser tcp 192.168.1.1:53",
             "blocked"},
            {"off, up: tunnel DNS", L::off, true, false, "browser udp 10.66.0.1:53", "stelm0"},
            {"off, up: DNS elsewhere via the tunnel", L::off, true, false, "browser udp 9.9.9.9:53",
             "blocked"},
            // Blocking without a tunnel.
            {"drop, down: web", L::onDrop, false, false, "browser tcp 8.8.8.8:443", "blocked"},
            {"drop, down: IPv6 web", L::onDrop, false, false, "browser tcp [2606:4700::1111]:443",
             "blocked"},
            {"drop, down: inbound", L::onDrop, false, false, "browser in tcp 8.8.8.8:443",
             "blocked"},
            {"drop, down: ISP DNS", L::onDrop, false, true, "browser udp 192.168.1.1:53",
             "blocked"},
            {"drop, down: LAN", L::onDrop, false, false, "browser tcp 192.168.1.20:445", "blocked"},
            {"drop, down: LAN allowed", L::onDrop, false, true, "browser tcp 192.168.1.20:445",
             "Ethernet"},
            {"drop, down: link-local v6 allowed", L::onDrop, false, true,
             "browser tcp [fe80::20]:445", "Ethernet"},
            {"drop, down: loopback", L::onDrop, false, false, "browser tcp 127.0.0.1:8080",
             "Loopback Pseudo-Interface 1"},
            {"drop, down: DHCP", L::onDrop, false, false, "browser udp 255.255.255.255:67",
             "Ethernet"},
            {"drop, down: neighbour discovery", L::onDrop, false, false,
             "browser icmpv6 [fe80::1]:135", "Ethernet"},
            {"drop, down: client to backend", L::onDrop, false, false,
             "client tcp 198.51.100.20:443", "Ethernet"},
            {"drop, down: tunnel program to server", L::onDrop, false, false,
             "stelm udp 203.0.113.50:443", "Ethernet"},
            {"drop, down: tunnel program elsewhere", L::onDrop, false, false,
             "stelm udp 8.8.8.8:443", "blocked"},
            // Blocking with a tunnel: it carries IPv4; IPv6 around it stays blocked.
            {"drop, up: web", L::onDrop, true, false, "browser tcp 8.8.8.8:443", "stelm0"},
            {"drop, up: IPv6 web", L::onDrop, true, false, "browser tcp [2606:4700::1111]:443",
             "blocked"},
            {"drop, up: tunnel DNS", L::onDrop, true, false, "browser udp 10.66.0.1:53", "stelm0"},
            {"drop, up: LAN DNS though LAN allowed", L::onDrop, true, true,
             "browser udp 192.168.1.1:53", "blocked"},
            {"always, down: web", L::always, false, false, "browser tcp 8.8.8.8:443", "blocked"},
            {"always, up: web", L::always, true, false, "browser tcp 1.1.1.1:443", "stelm0"},
        };
        // Values must be streamed in the order and with the types of the addColumn calls, which Qt
        // Test checks only at run time.
        for (const auto& [name, level, up, lan, flow, expected] : rows) {
            QTest::newRow(name) << level << up << lan << QString(flow) << QString(expected);
        }
    }

    void flows() {
        QFETCH(KillSwitchLevel, level);
        QFETCH(bool, tunnelUp);
        QFETCH(bool, lan);
        QFETCH(QString, flow);
        QFETCH(QString, expected);

        NetworkState state = machine(tunnelUp);
        state.filters = toJson(killSwitchRules(input(level, tunnelUp, lan)));
        const NetFlowVerdict verdict = state.flow(flowFrom(flow));
        // Even a blocked flow must have a route. This keeps a flow that goes nowhere from passing
        // as "blocked", and guards the dereference in the next statement.
        QVERIFY(verdict.path);
        const QString seen = verdict.allowed ? verdict.path->alias : QString("blocked");
        // The message carries the name of whatever decided the verdict, which a plain QCOMPARE of
        // the two strings would not show.
        QVERIFY2(seen == expected,
                 qPrintable(QString("%1 (decided by \"%2\")").arg(seen, verdict.decidedBy)));
    }

    // A tunnel known only by its adapter's name is recognised by it.
    void tunnelByName() {
        KillSwitchInput in = input(KillSwitchLevel::onDrop, true, false);
        // Leaves the alias and the DNS server as the only description of the tunnel. input() must
        // be called with the tunnel up for this, since otherwise there is no tunnel to
        // dereference.
        in.tunnel->addresses.clear();
        NetworkState state = machine(true);
        state.filters = toJson(killSwitchRules(in));
        QVERIFY(state.flow(flowFrom("browser tcp 8.8.8.8:443")).allowed);
        QVERIFY(state.flow(flowFrom("browser udp 10.66.0.1:53")).allowed);
        QVERIFY(!state.flow(flowFrom("browser udp 192.168.1.1:53")).allowed);
    }

    // Without a known server the tunnel program may reach anything (it resolves the name
    // itself); with one, only it.
    void tunnelProgramWithoutKnownServer() {
        KillSwitchInput in = input(KillSwitchLevel::onDrop, false, false);
        in.serverEndpoints.clear();
        NetworkState state = machine(false);
        state.filters = toJson(killSwitchRules(in));
        QVERIFY(state.flow(flowFrom("stelm udp 8.8.8.8:443")).allowed);
        QVERIFY(!state.flow(flowFrom("browser udp 8.8.8.8:443")).allowed);
    }

    // Only "всегда" holds from boot; a boot-time rule never names a program or an adapter,
    // which do not exist before the filter engine starts.
    void bootTimeRules_data() {
        QTest::addColumn<KillSwitchLevel>("level");
        QTest::addColumn<bool>("boot");
        QTest::newRow("при обрыве") << KillSwitchLevel::onDrop << false;
        QTest::newRow("всегда") << KillSwitchLevel::always << true;
    }
    void bootTimeRules() {
        QFETCH(KillSwitchLevel, level);
        QFETCH(bool, boot);
        // Tunnel and LAN are both on, so the input offers an adapter and program paths that a
        // boot-time rule could wrongly pick up.
        const FilterRuleSet set = killSwitchRules(input(level, true, true));
        bool blockAllAtBoot = false;
        for (const FilterRule& rule : set.rules) {
            if (rule.bootTime) {
                QVERIFY2(boot, qPrintable(rule.name));
                QVERIFY2(rule.application.isEmpty() && rule.interfaceAlias.isEmpty(),
                         qPrintable(rule.name));
                blockAllAtBoot =
                    blockAllAtBoot || (rule.action == FilterAction::block &&
                                       rule.remotePrefix.isEmpty() && rule.remotePort == 0);
            }
        }
        // Under onDrop the loop already fails on any boot-time rule, so this mainly proves that
        // "always" does contain the general block.
        QCOMPARE(blockAllAtBoot, boot);
    }

    void offWithoutTunnelIsEmpty() {
        // LAN is allowed here on purpose: at level off that permission must not produce a rule by
        // itself.
        QVERIFY(killSwitchRules(input(KillSwitchLevel::off, false, true)).isEmpty());
    }

    void tunnelPlan_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("wsUrl");
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("dns");
        QTest::addColumn<QStringList>("endpoints");

        const QStringList none;
        QTest::newRow("awg") << "awg"
                             << "[Interface]\nAddress = 10.8.0.5/32\nDNS = 10.8.0.1, 10.8.0.2\n\n"
                                "[Peer]\nEndpoint = 198.51.100.9:51820\n"
                             << ""
                             << "awg0" << QStringList{"10.8.0.5"}
                             << QStringList{"10.8.0.1", "10.8.0.2"} << QStringList{"198.51.100.9"};
        // A host name is not resolved, so the endpoint list stays empty. That is the input
        // tunnelProgramWithoutKnownServer() tries against the rules.
        QTest::newRow("awg with a server name") << "awg"
                                                << "[Peer]\nEndpoint = vpn.example:51820\n"
                                                << ""
                                                << "awg0" << none << none << none;
        const QString link =
            "stelm://K@198.51.100.7:443?private_key=A&public_key=B&client_ip="
            "10.66.0.7/32";
        QTest::newRow("stelm") << "stelm" << link + "&dns=10.66.0.1"
                               << ""
                               << "stelm0" << QStringList{"10.66.0.7"} << QStringList{"10.66.0.1"}
                               << QStringList{"198.51.100.7"};
        // stelm.exe talks to the bridge on loopback, the client to the relay.
        QTest::newRow("stelm white")
            << "stelmwhite" << link << "wss://relay.example/ws"
            << "stelm0" << QStringList{"10.66.0.7"} << QStringList{"1.1.1.1"} << none;
        QTest::newRow("vless") << "vless"
                               << R"({"type":"vless","server":"198.51.100.3","server_port":443})"
                               << ""
                               << "qvarn0" << QStringList{"172.19.0.1"} << none
                               << QStringList{"198.51.100.3"};
    }
    void tunnelPlan() {
        QFETCH(QString, kind);
        QFETCH(QString, body);
        QFETCH(QString, wsUrl);
        QFETCH(QString, adapter);
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, dns);
        QFETCH(QStringList, endpoints);
        TunnelConfigDto config;
        // The kind also selects which single field receives the body. Both "stelm" and
        // "stelmwhite" fall through to the link field, and differ further only in the WebSocket
        // URL.
        config.kind = kind;
        (kind == "awg"     ? config.wg_quick
         : kind == "vless" ? config.vless_outbound
                           : config.stelm_link) = body;
        config.stelm_ws_url = wsUrl;
        const TunnelPlan plan = tunnelPlanFor(config);
        QCOMPARE(plan.adapter.alias, adapter);
        QCOMPARE(plan.adapter.addresses, addresses);
        QCOMPARE(plan.adapter.dnsServers, dns);
        QCOMPARE(plan.serverEndpoints, endpoints);
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc include has to follow
// the class, because a Q_OBJECT class defined in a .cpp gets its meta-object code from there.
QTEST_GUILESS_MAIN(TstKillSwitchRules)
#include "tst_kill_switch_rules.moc"
