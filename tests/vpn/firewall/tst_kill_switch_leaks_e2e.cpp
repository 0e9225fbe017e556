// What leaves the machine with the kill switch at each level, for every engine, after each
// event of a connection's life: connected; the tunnel program crashes; the client is killed;
// a health failure and the recovery's reconnect; the user's disconnect; sign-out; "Выход"; the
// next start. After each event the simulated host's leak query answers, from its routing table
// and the packet-filter rules the client committed to it, where these would go: a browser to a
// public IPv4 and IPv6 address, DNS to the ISP's resolver, a LAN host (with and without the LAN
// option), the client to the backend, the tunnel program to its server.
//
// In the table a killed client is told nothing: its objects are dropped and the next run starts
// over the same stored settings and host, its tunnel program gone with it (the harder case: the
// rules must hold without a tunnel). `killedClient` kills a client process of its own for real.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include "api/models.h"
#include "platform/settings_store.h"
#include "support/kill_switch_leak_table.h"
#include "support/memory_platform.h"
#include "support/task_runner.h"
#include "support/vpn_test_host.h"
#include "support/winhost/winhost_files.h"
#include "support/winhost/winhost_packet_filter.h"
#include "vpn/firewall/kill_switch.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(qvarn::KillSwitchLevel)

namespace {

// Short enough that a leftover hang never holds a row long, long enough for a loaded machine.
constexpr auto kToolLimit = 10s;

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

// What a run of the client needs of the simulated host.
struct VpnHostParts {
    std::shared_ptr<ProcessRunner> runner;
    std::shared_ptr<FixedSystemInfo> system;
    std::shared_ptr<Sleeper> sleeper;
    QString stateFolder;
};

// One run of the client over the host: its kill switch follows the one VPN service.
struct ClientRun {
    ClientRun(const VpnHostParts& host, SettingsStore& settings)
        : vpn(VpnService::resetInstance(VpnPlatform{
              .processRunner = host.runner,
              .systemInfo = host.system,
              .sleeper = host.sleeper,
              .awgLimits = {.toolTimeout = kToolLimit},
              .stelmLimits = {.toolTimeout = kToolLimit},
              .singBoxLimits = {.checkTimeout = kToolLimit, .toolTimeout = kToolLimit}})),
          killSwitch(settings, *host.system,
                     std::make_unique<WinHostFilterEngine>(host.stateFolder)) {
        killSwitch.follow(vpn);
    }
    ClientRun(VpnTestHost& f, SettingsStore& settings)
        : ClientRun(VpnHostParts{f.runner, f.system, f.sleeper, f.host.stateFolder()}, settings) {}

    VpnService& vpn;
    KillSwitchNotifier killSwitch;
};

// Lets queued tunnel-state deliveries reach the kill switch.
void settle() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
    }
}

// The client as a process of its own, for the rows that kill it for real: it connects with
// the kill switch at the level given, says "connected" on stdout and runs until it is killed.
// Arguments: state folder, client path, client folder, support folder, settings file, engine,
// level name.
constexpr char kKillableClientRole[] = "--killable-client";

int runKillableClient(const QStringList& arguments) {
    if (arguments.size() != 9) {
        return 2;
    }
    auto system = std::make_shared<FixedSystemInfo>();
    system->exePath = arguments[3];
    system->exeFolder = arguments[4];
    system->supportFolder = arguments[5];
    JsonFileSettingsStore settings(arguments[6]);
    auto run = std::make_unique<ClientRun>(
        VpnHostParts{std::make_shared<QtProcessRunner>(), system,
                     std::make_shared<RecordingSleeper>(), arguments[2]},
        settings);
    run->killSwitch.setLevel(killSwitchLevelFromName(arguments[8]));
    const TaskOutcome<void> outcome = runTask(run->vpn.connect(configFor(arguments[7])));
    settle();
    QTextStream out(stdout);
    if (!outcome.finished || outcome.error || run->vpn.state() != VpnState::connected) {
        out << "failed" << Qt::endl;
        return 1;
    }
    out << "connected" << Qt::endl;
    return QCoreApplication::exec();
}

}  // namespace

class TstKillSwitchLeaks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void leaks_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<KillSwitchLevel>("level");
        QTest::addColumn<LeakEvent>("event");

        for (const char* engine : {"awg", "stelm", "sing-box"}) {
            for (const auto& [levelName, level] : kLeakLevels) {
                for (const auto& [eventName, event] : kLeakEvents) {
                    QTest::addRow("%s, %s, %s", engine, levelName, eventName)
                        << QString(engine) << level << event;
                }
            }
        }
    }

    void leaks() {
        QFETCH(QString, engine);
        QFETCH(KillSwitchLevel, level);
        QFETCH(LeakEvent, event);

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
            return TstKillSwitchLeaks::crashTunnelProgram(f, engine);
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
        switch (event) {
            case LeakEvent::connected:
                break;
            case LeakEvent::programCrash:
                QVERIFY(crashTunnelProgram());
                break;
            case LeakEvent::clientKilled:
                endRun(false);
                break;
            case LeakEvent::recovery:
                QVERIFY(crashTunnelProgram());
                QVERIFY(runTask(run->vpn.disconnect()).finished);
                settle();
                checkFlows(f, engine, expectedInRecoveryGap(level), "the recovery's gap");
                if (QTest::currentTestFailed()) {
                    return;
                }
                QVERIFY2(connect(), "the recovery did not reconnect");
                break;
            case LeakEvent::disconnect:
                run->killSwitch.endSession();
                QVERIFY(runTask(run->vpn.disconnect()).finished);
                settle();
                break;
            case LeakEvent::signOut:
                run->killSwitch.signOut();
                break;
            case LeakEvent::quit:
                endRun(true);
                break;
            case LeakEvent::nextStart:
                endRun(true);
                nextRun();
                break;
        }
        checkFlows(f, engine, expectedAfter(level, event), "after the event");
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
        if (event == LeakEvent::nextStart && level == KillSwitchLevel::off) {
            QVERIFY2(!f.host.networkSnapshot().contains("filter "), "stale rules stayed");
        }
        run.reset();
        VpnService::clearInstance();
    }

    // The client killed for real (SIGKILL, no clean-up of any kind), then its tunnel program
    // gone too, then the next start: the rules it committed hold throughout.
    void killedClient_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<KillSwitchLevel>("level");
        for (const char* engine : {"awg", "stelm", "sing-box"}) {
            for (const KillSwitchLevel level :
                 {KillSwitchLevel::off, KillSwitchLevel::onDrop, KillSwitchLevel::always}) {
                QTest::addRow("%s, %s", engine, qPrintable(killSwitchLevelName(level)))
                    << QString(engine) << level;
            }
        }
    }

    void killedClient() {
        QFETCH(QString, engine);
        QFETCH(KillSwitchLevel, level);

        VpnTestHost f;
        QVERIFY(f.valid);
        // The look-alikes live well past the checks (the host ends them at the end).
        f.host.setMaxLifetimeMs(120000);
        f.host.setUplink({.ipv6 = true});
        QTemporaryDir settingsFolder;
        const QString settingsFile = settingsFolder.filePath("settings.json");

        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(
            QCoreApplication::applicationFilePath(),
            {kKillableClientRole, f.host.stateFolder(), f.system->exePath, f.system->exeFolder,
             f.system->supportFolder, settingsFile, engine, killSwitchLevelName(level)});
        QVERIFY2(client.waitForStarted(10'000), qPrintable(client.errorString()));
        QVERIFY2(client.waitForReadyRead(60'000) && client.readLine().trimmed() == "connected",
                 "the killable client did not connect");
        client.kill();
        QVERIFY(client.waitForFinished(10'000));
        QCOMPARE(client.exitStatus(), QProcess::CrashExit);

        const LeakExpectation killed = expectedAfter(level, LeakEvent::clientKilled);
        // The tunnel program outlives its client, as it may on Windows: it still carries.
        checkFlows(f, engine,
                   {.blocks = killed.blocks, .tunnelUp = true, .dnsHeld = killed.dnsHeld},
                   "after the kill");
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(crashTunnelProgram(f, engine));
        checkFlows(f, engine, killed, "after its tunnel program went");
        if (QTest::currentTestFailed()) {
            return;
        }

        JsonFileSettingsStore settings(settingsFile);
        auto run = std::make_unique<ClientRun>(f, settings);
        run->killSwitch.startUp();
        QVERIFY(runTask(run->vpn.stopLeftoverTunnels()).finished);
        settle();
        QCOMPARE(run->killSwitch.level(), level);
        checkFlows(f, engine, expectedAfter(level, LeakEvent::nextStart), "at the next start");
        if (level == KillSwitchLevel::off) {
            QVERIFY2(!f.host.networkSnapshot().contains("filter "), "stale rules stayed");
        }
        run.reset();
        VpnService::clearInstance();
    }

private:
    static QString tunnelAdapter(const QString& engine) {
        return engine == "awg" ? "awg0" : engine == "stelm" ? "stelm0" : "qvarn0";
    }

    // The tunnel program goes (for AmneziaWG its tunnel service), and its adapter with it.
    static bool crashTunnelProgram(VpnTestHost& f, const QString& engine) {
        if (engine == "awg") {
            QFile::remove(QDir(f.host.stateFolder())
                              .filePath(QString("%1/awg0.json").arg(winhost::kServicesFolder)));
        } else {
            f.host.endProcesses(engine == "stelm" ? "stelm.exe" : "sing-box.exe", 1);
        }
        return spinUntil([&] { return !f.host.adapter(tunnelAdapter(engine)); }, 3000);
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

    void checkFlows(VpnTestHost& f, const QString& engine, const LeakExpectation& expected,
                    const QString& when) {
        const auto [blocks, tunnelUp, dnsHeld] = expected;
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

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == kKillableClientRole) {
        return runKillableClient(app.arguments());
    }
    TstKillSwitchLeaks test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_kill_switch_leaks_e2e.moc"
