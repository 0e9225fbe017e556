// "Connected" must mean that the tunnel carries the traffic. For every engine, every route,
// metric and DNS step of its bring-up fails, hangs or does nothing, on an IPv4-only and on a
// dual-stack uplink; after each attempt the simulated machine's own network answers where a
// public IPv4 and IPv6 packet and a name query would go. Either the state is connected and
// public traffic goes through the tunnel (IPv6 at least nowhere else), or the state is error
// with a message naming what is missing and the machine's network is as it was before.
//
// Name queries: Windows asks the DNS servers of every interface that has some, so the
// uplink's own servers still get queries while connected. The DNS column shows those leaks for
// every connected row; closing them is the packet filter's job.

#include <QtTest>

#include "api/models.h"
#include "base/state_error.h"
#include "support/platform_doubles.h"
#include "support/task_runner.h"
#include "support/vpn_test_host.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

// Every program run of the engines, the hanging ones included, ends after this long.
constexpr auto kToolLimit = 1000ms;

// Public destinations the test asks the machine about; nothing is ever sent to them.
const QStringList kPublicIpv4 = {"8.8.8.8", "203.0.113.7"};
const QString kPublicIpv6 = "2606:4700::1111";

TunnelConfigDto configFor(const QString& engine) {
    TunnelConfigDto config;
    config.device_id = 7;
    config.server_id = 3;
    config.server_endpoint = "127.0.0.88:443";
    if (engine == "awg") {
        config.kind = "awg";
        config.wg_quick =
            "[Interface]\nPrivateKey = PRIV=\nAddress = 10.8.0.5/32\nDNS = 10.8.0.1\n\n"
            "[Peer]\nPublicKey = PUB=\nEndpoint = 127.0.0.88:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n";
    } else if (engine == "stelm") {
        config.kind = "stelm";
        config.stelm_link =
            "stelm://KEY@127.0.0.88:443?private_key=PRIV&public_key=PUB&client_ip=10.66.0.7/32"
            "&dns=10.66.0.1";
    } else {
        config.kind = "vless";
        config.vless_outbound =
            R"({"type":"vless","server":"127.0.0.88","server_port":443,"uuid":"u-1"})";
    }
    return config;
}

// The look-alike answer for a step the client drives itself (Stelm's netsh and route runs).
WinHostRule clientStepRule(const QString& fragment, const QString& fault) {
    const QString tool = fragment.startsWith("add 127.") ? "route" : "netsh";
    WinHostRule rule{.tool = tool, .argsContain = fragment};
    if (fault == "fails") {
        rule.exitCode = 1;
        rule.standardError = "Access is denied.";
    } else if (fault == "hangs") {
        rule.hang = true;
    } else {
        rule.standardOutput = "Ok.\r\n";  // says so, and changes nothing
    }
    return rule;
}

WinHostStep stepFault(const QString& fault) {
    return fault == "fails"   ? WinHostStep::fails
           : fault == "hangs" ? WinHostStep::hangs
                              : WinHostStep::skips;
}

QString pathText(const std::optional<WinHostPath>& path) {
    return path ? QString("%1 (if %2)").arg(path->alias).arg(path->ifIndex) : "no route";
}

}  // namespace

class TstTunnelLeaks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void leaks_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("dualStack");
        // Empty: the row ends connected. Otherwise the error message holds this.
        QTest::addColumn<QString>("missing");

        const QString noDefault = "нет маршрута по умолчанию через ";
        const QString ipv6 = "IPv6 идёт мимо туннеля";
        const QString noDns = "DNS-серверы туннеля не заданы";
        const QString notPinned = "маршрут к серверу 127.0.0.88 не закреплён";
        const QString pinFailed = "Не удалось закрепить маршрут к 127.0.0.88";
        const QString awgInstall = "amneziawg.exe /installtunnelservice, код ";
        const QString singBoxEnded =
            "sing-box exited before tunnel was up|адаптер qvarn0 не найден";

        // {engine, step, fails, hangs, skips, dual}: what each fault leaves missing; on a
        // dual-stack uplink, a fault that leaves nothing missing on IPv4 alone leaves `dual`.
        struct Step {
            const char* engine;
            const char* step;
            QString fails, hangs, skips, dual;
        };
        const QList<Step> steps = {
            // Stelm: the client sets everything itself with netsh and route.
            {"stelm", "ipv4 set interface", "", "", "", ""},  // the half routes win anyway
            {"stelm", "add route 0.0.0.0/1", noDefault, noDefault, noDefault, ""},
            {"stelm", "add route 128.0.0.0/1", noDefault, noDefault, noDefault, ""},
            {"stelm", "add route ::/1", "", "", "", ipv6},
            // No public IPv6 address lies in the upper half.
            {"stelm", "add route 8000::/1", "", "", "", ""},
            {"stelm", "set dnsservers", noDns, noDns, noDns, ""},
            {"stelm", "add 127.0.0.88", pinFailed, pinFailed, notPinned, ""},
            // The AmneziaWG service sets its own; a step that fails or hangs fails the install.
            {"awg", "routes", awgInstall, awgInstall, noDefault, ""},
            {"awg", "routes6", awgInstall, awgInstall, "", ipv6},
            // Without its low metric the tunnel's default route loses to the uplink's.
            {"awg", "metric", awgInstall, awgInstall, noDefault, ""},
            {"awg", "dns", awgInstall, awgInstall, noDns, ""},
            // sing-box routes for itself; a failing step ends it, a hanging one stops the rest.
            {"sing-box", "routes", singBoxEnded, noDefault, noDefault, ""},
            {"sing-box", "routes6", singBoxEnded, noDns, "", ipv6},
            {"sing-box", "metric", singBoxEnded, noDns, noDefault, ""},
            {"sing-box", "dns", singBoxEnded, noDns, noDns, ""},
        };
        for (const Step& step : steps) {
            for (const bool dual : {false, true}) {
                const QList<std::pair<const char*, QString>> faults = {
                    {"fails", step.fails}, {"hangs", step.hangs}, {"skips", step.skips}};
                for (auto [fault, missing] : faults) {
                    if (dual && missing.isEmpty()) {
                        missing = step.dual;
                    }
                    QTest::addRow("%s %s %s %s", step.engine, step.step, fault,
                                  dual ? "dual-stack" : "ipv4")
                        << QString(step.engine) << QString(step.step) << QString(fault) << dual
                        << missing;
                }
            }
        }
    }

    void leaks() {
        QFETCH(QString, engine);
        QFETCH(QString, step);
        QFETCH(QString, fault);
        QFETCH(bool, dualStack);
        QFETCH(QString, missing);

        VpnTestHost f;
        QVERIFY(f.valid);
        WinHost& host = f.host;
        host.setMaxLifetimeMs(20000);
        host.setUplink({.ipv6 = dualStack});
        VpnService& vpn = VpnService::resetInstance(
            VpnPlatform{.processRunner = f.runner,
                        .systemInfo = f.system,
                        .sleeper = f.sleeper,
                        .awgLimits = {.toolTimeout = kToolLimit},
                        .stelmLimits = {.toolTimeout = kToolLimit},
                        .singBoxLimits = {.checkTimeout = kToolLimit, .toolTimeout = kToolLimit}});
        if (engine == "stelm") {
            host.addRule(clientStepRule(step, fault));
        } else {
            host.setEngine(engine == "awg" ? "amneziawg" : "sing-box",
                           {.steps = {{step, stepFault(fault)}}});
        }
        const QString before = host.networkSnapshot();
        const QList<WinHostDnsServer> uplinkDns = host.dnsInEffect();

        const TaskOutcome<void> connect = runTask(vpn.connect(configFor(engine)));
        QVERIFY(connect.finished);
        const QString error = connect.error ? errorText(connect.error) : QString();

        if (missing.isEmpty()) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(vpn.state(), VpnState::connected);
            for (const QString& destination : kPublicIpv4) {
                const std::optional<WinHostPath> path = host.route(destination);
                QVERIFY2(path && path->tunnel,
                         qPrintable(destination + " goes through " + pathText(path)));
            }
            const std::optional<WinHostPath> v6 = host.route(kPublicIpv6);
            QVERIFY2(!v6 || v6->tunnel, qPrintable("IPv6 goes through " + pathText(v6)));

            QStringList tunnelled;
            QStringList leaking;
            for (const WinHostDnsServer& server : host.dnsInEffect()) {
                (server.tunnel ? tunnelled : leaking).append(server.server);
            }
            QVERIFY2(!tunnelled.isEmpty(), "no DNS server on the tunnel");
            // Known DNS leak, shown rather than hidden: the uplink's own servers still get
            // queries until a packet filter keeps them off.
            QStringList uplinkServers;
            for (const WinHostDnsServer& server : uplinkDns) {
                uplinkServers.append(server.server);
            }
            qInfo().noquote() << "connected; DNS leaks to" << leaking.join(", ");
            QCOMPARE(leaking, uplinkServers);

            // The user's disconnect leaves the machine as it found it.
            QVERIFY(runTask(vpn.disconnect()).finished);
            QCOMPARE(vpn.state(), VpnState::disconnected);
        } else {
            QCOMPARE(vpn.state(), VpnState::error);
            bool named = false;
            for (const QString& part : missing.split('|')) {
                named = named || error.contains(part);
            }
            QVERIFY2(named, qPrintable(error));
            qInfo().noquote() << "error:" << error.section('\n', 0, 0).left(200);
        }
        // Programs a stop has ended take a moment to go, and their adapter with them.
        QVERIFY(spinUntil([&] { return f.runningEngines() == 0; }, 5000));
        QVERIFY(spinUntil([&] { return host.networkSnapshot() == before; }, 3000));
        QCOMPARE(host.networkSnapshot(), before);
        QVERIFY(!host.service("awg0"));
    }
};

QTEST_GUILESS_MAIN(TstTunnelLeaks)
#include "tst_tunnel_leaks_e2e.moc"
