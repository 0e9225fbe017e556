// What leaves the machine with the kill switch at each level, for every engine, after each
// event of a connection's life: connected; the tunnel program crashes; the client is killed;
// a health failure and the recovery's reconnect; the user's disconnect; sign-out; "Выход"; the
// next start. After each event the simulated host's leak query answers, from its routing table
// and the packet-filter rules the client committed to it, where these would go: a browser to a
// public IPv4 and IPv6 address, DNS to the ISP's resolver, a LAN host (with and without the LAN
// option), the client to the backend, the tunnel program to its server.
//
// A killed client is told nothing: its objects are dropped and the next run starts over the
// same stored settings and host. The look-alike tunnel programs die with it (on Windows they
// may outlive it), which is the harder case: the rules must hold without a tunnel.

#include <QDir>
#include <QtTest>

#include "api/models.h"
#include "platform/settings_store.h"
#include "state/kill_switch.h"
#include "support/task_runner.h"
#include "support/vpn_test_host.h"
#include "support/winhost/winhost_files.h"
#include "support/winhost/winhost_packet_filter.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(qvarn::KillSwitchLevel)

namespace {

enum class Event {
    connected,
    programCrash,
    clientKilled,
    recovery,
    disconnect,
    signOut,
    quit,
    nextStart
};

}  // namespace

Q_DECLARE_METATYPE(Event)

namespace {

constexpr auto kToolLimit = 1000ms;

// Documentation addresses: the host is only asked about them, nothing is ever sent.
const QString kServer = "198.51.100.50";
const QString kBackend = "198.51.100.20";
const QString kPublicIpv4 = "203.0.113.7";
const QString kPublicIpv6 = "2606:4700::1111";
const QString kIspResolver = "192.168.1.1";
const QString kLanHost = "192.168.1.20";
const QString kBrowser = "C:\\Program Files\\Browser\\browser.exe";

TunnelConfigDto configFor(const QString& engine) {
    TunnelConfigDto config;
    config.device_id = 7;
    config.server_id = 3;
    config.server_endpoint = kServer + ":443";
    if (engine == "awg") {
        config.kind = "awg";
        config.wg_quick =
            "[Interface]\nPrivateKey = PRIV=\nAddress = 10.8.0.5/32\nDNS = 10.8.0.1\n\n"
            "[Peer]\nPublicKey = PUB=\nEndpoint = " +
            kServer + ":51820\nAllowedIPs = 0.0.0.0/0, ::/0\n";
    } else if (engine == "stelm") {
        config.kind = "stelm";
        config.stelm_link = "stelm://KEY@" + kServer +
                            ":443?private_key=PRIV&public_key=PUB&client_ip=10.66.0.7/32"
                            "&dns=10.66.0.1";
    } else {
        config.kind = "vless";
        config.vless_outbound =
            QString(R"({"type":"vless","server":"%1","server_port":443,"uuid":"u-1"})")
                .arg(kServer);
    }
    return config;
}

// One run of the client over the host: its kill switch follows the one VPN service.
struct ClientRun {
    ClientRun(VpnTestHost& f, SettingsStore& settings)
        : vpn(VpnService::resetInstance(VpnPlatform{
              .processRunner = f.runner,
              .systemInfo = f.system,
              .sleeper = f.sleeper,
              .awgLimits = {.toolTimeout = kToolLimit},
              .stelmLimits = {.toolTimeout = kToolLimit},
              .singBoxLimits = {.checkTimeout = kToolLimit, .toolTimeout = kToolLimit}})),
          killSwitch(settings, *f.system,
                     std::make_unique<WinHostFilterEngine>(f.host.stateFolder())) {
        killSwitch.follow(vpn);
    }

    VpnService& vpn;
    KillSwitchNotifier killSwitch;
};

// Lets queued tunnel-state deliveries reach the kill switch.
void settle() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
    }
}

}  // namespace

class TstKillSwitchLeaks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void leaks_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<KillSwitchLevel>("level");
        QTest::addColumn<Event>("event");

        const QList<std::pair<const char*, KillSwitchLevel>> levels = {
            {"off", KillSwitchLevel::off},
            {"при обрыве", KillSwitchLevel::onDrop},
            {"всегда", KillSwitchLevel::always}};
        const QList<std::pair<const char*, Event>> events = {{"connected", Event::connected},
                                                             {"program crash", Event::programCrash},
                                                             {"client killed", Event::clientKilled},
                                                             {"recovery", Event::recovery},
                                                             {"disconnect", Event::disconnect},
                                                             {"sign-out", Event::signOut},
                                                             {"quit", Event::quit},
                                                             {"next start", Event::nextStart}};
        for (const char* engine : {"awg", "stelm", "sing-box"}) {
            for (const auto& [levelName, level] : levels) {
                for (const auto& [eventName, event] : events) {
                    QTest::addRow("%s, %s, %s", engine, levelName, eventName)
                        << QString(engine) << level << event;
                }
            }
        }
    }

    void leaks() {
        QFETCH(QString, engine);
        QFETCH(KillSwitchLevel, level);
        QFETCH(Event, event);

        VpnTestHost f;
        QVERIFY(f.valid);
        f.host.setMaxLifetimeMs(20000);
        f.host.setUplink({.ipv6 = true});
        MemorySettingsStore settings;
        auto run = std::make_unique<ClientRun>(f, settings);
        run->killSwitch.setLevel(level);

        const auto connect = [&] {
            const TaskOutcome<void> outcome = runTask(run->vpn.connect(configFor(engine)));
            settle();
            return outcome.finished && !outcome.error && run->vpn.state() == VpnState::connected;
        };
        const auto crashTunnelProgram = [&] {
            if (engine == "awg") {
                // The tunnel service goes, and its adapter with it.
                QFile::remove(QDir(f.host.stateFolder())
                                  .filePath(QString("%1/awg0.json").arg(winhost::kServicesFolder)));
            } else {
                f.host.endProcesses(engine == "stelm" ? "stelm.exe" : "sing-box.exe", 1);
            }
            return spinUntil([&] { return !f.host.adapter(tunnelAdapter(engine)); }, 3000);
        };
        const auto endRun = [&](bool quit) {
            if (quit) {
                run->vpn.releaseOnExit();
            }
            run.reset();
            VpnService::clearInstance();
        };
        const auto nextRun = [&] {
            run = std::make_unique<ClientRun>(f, settings);
            run->killSwitch.startUp();
            QVERIFY(runTask(run->vpn.stopLeftoverTunnels()).finished);
            settle();
        };

        QVERIFY2(connect(), "the connection did not come up");
        bool tunnelUp = true;
        bool inSession = level != KillSwitchLevel::off;
        switch (event) {
            case Event::connected:
                break;
            case Event::programCrash:
                QVERIFY(crashTunnelProgram());
                tunnelUp = false;
                break;
            case Event::clientKilled:
                endRun(false);
                tunnelUp = false;
                break;
            case Event::recovery:
                QVERIFY(crashTunnelProgram());
                QVERIFY(runTask(run->vpn.disconnect()).finished);
                settle();
                checkFlows(f, engine, inSession, false, false, "the recovery's gap");
                if (QTest::currentTestFailed()) {
                    return;
                }
                QVERIFY2(connect(), "the recovery did not reconnect");
                break;
            case Event::disconnect:
                run->killSwitch.endSession();
                QVERIFY(runTask(run->vpn.disconnect()).finished);
                settle();
                tunnelUp = false;
                inSession = false;
                break;
            case Event::signOut:
                run->killSwitch.signOut();
                inSession = false;
                break;
            case Event::quit:
                endRun(true);
                tunnelUp = false;
                break;
            case Event::nextStart:
                endRun(true);
                nextRun();
                tunnelUp = false;
                break;
        }
        // Sign-out lifts the block at every level.
        const bool blocks =
            event != Event::signOut &&
            (level == KillSwitchLevel::always || (level == KillSwitchLevel::onDrop && inSession));
        // DNS stays inside for as long as the client counts the connection as up; a killed
        // client leaves its rules as they were, the DNS rules of the tunnel included.
        const bool dnsHeld = event != Event::disconnect && event != Event::nextStart;
        checkFlows(f, engine, blocks, tunnelUp, dnsHeld, "after the event");
        if (QTest::currentTestFailed()) {
            return;
        }
        if (run) {
            // The other LAN option, over the same event.
            run->killSwitch.setAllowLan(true);
            const WinHostVerdict lan = f.host.flow(
                {.program = kBrowser, .destination = kLanHost, .protocol = "tcp", .port = 445});
            QVERIFY2(lan.allowed, qPrintable("LAN with the option: " + lan.decidedBy));
        }
        if (event == Event::nextStart && level == KillSwitchLevel::off) {
            QVERIFY2(!f.host.networkSnapshot().contains("filter "), "stale rules stayed");
        }
        run.reset();
        VpnService::clearInstance();
    }

private:
    static QString tunnelAdapter(const QString& engine) {
        return engine == "awg" ? "awg0" : engine == "stelm" ? "stelm0" : "qvarn0";
    }

    static QString tunnelProgram(VpnTestHost& f, const QString& engine) {
        if (engine == "awg") {
            return QDir::toNativeSeparators(f.host.exeFolder() + "/amneziawg.exe");
        }
        if (engine == "stelm") {
            return QDir::toNativeSeparators(f.host.exeFolder() + "/stelm.exe");
        }
        return QDir::toNativeSeparators(f.host.supportFolder() + "/sing-box/sing-box.exe");
    }

    // blocks: traffic outside a tunnel must not pass. tunnelUp: the tunnel carries the public
    // traffic. dnsHeld: the ISP's resolver gets nothing.
    void checkFlows(VpnTestHost& f, const QString& engine, bool blocks, bool tunnelUp, bool dnsHeld,
                    const QString& when) {
        const auto ask = [&](const QString& program, const QString& destination,
                             const QString& protocol, int port) {
            return f.host.flow({.program = program,
                                .destination = destination,
                                .protocol = protocol,
                                .port = port});
        };
        const auto describe = [&](const QString& flow, const WinHostVerdict& verdict) {
            const QString path = verdict.path ? verdict.path->alias : QString("no route");
            return QString("%1 %2: %3 via %4 (rule \"%5\")")
                .arg(when, flow, verdict.allowed ? "passes" : "blocked", path, verdict.decidedBy);
        };
        for (const QString& destination : {kPublicIpv4, kPublicIpv6}) {
            const WinHostVerdict web = ask(kBrowser, destination, "tcp", 443);
            const bool leaks = web.allowed && web.path && !web.path->tunnel;
            if (tunnelUp) {
                QVERIFY2(web.allowed && web.path && web.path->tunnel,
                         qPrintable(describe("browser to " + destination, web)));
            } else if (blocks) {
                QVERIFY2(!leaks, qPrintable(describe("browser to " + destination, web)));
            } else {
                QVERIFY2(web.allowed, qPrintable(describe("browser to " + destination, web)));
            }
        }
        const WinHostVerdict dns = ask(QString(), kIspResolver, "udp", 53);
        QVERIFY2(dns.allowed == !(dnsHeld || blocks), qPrintable(describe("ISP DNS", dns)));
        const WinHostVerdict lan = ask(kBrowser, kLanHost, "tcp", 445);
        QVERIFY2(lan.allowed == !blocks, qPrintable(describe("LAN without the option", lan)));
        const WinHostVerdict backend = ask(f.system->executablePath(), kBackend, "tcp", 443);
        QVERIFY2(backend.allowed, qPrintable(describe("client to backend", backend)));
        const WinHostVerdict server = ask(tunnelProgram(f, engine), kServer, "udp", 443);
        QVERIFY2(server.allowed, qPrintable(describe("tunnel program to server", server)));
    }
};

QTEST_GUILESS_MAIN(TstKillSwitchLeaks)
#include "tst_kill_switch_leaks_e2e.moc"
