// The VPN service over the real engines on the simulated Windows host: which engine each kind
// of configuration reaches, the state broadcast, the stop-and-pause before every start, and the
// removal of tunnels an earlier run left behind.

#include <QtTest>

#include "api/models.h"
#include "base/state_error.h"
#include "platform/debug_log.h"
#include "support/backend/api_test_kit.h"
#include "support/vpn_test_host.h"
#include "vpn/vpn_service.h"
#include "vpn/vpn_stream.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

constexpr qint64 settlePauseMs = 350;

TunnelConfigDto configOf(const QString& kind, const QString& wsUrl = {}) {
    TunnelConfigDto config;
    config.kind = kind;
    config.device_id = 7;
    config.server_id = 3;
    config.server_endpoint = QStringLiteral("127.0.0.88:443");
    config.stelm_link = QStringLiteral(
        "stelm://KEY@127.0.0.88:443?private_key=PRIV&public_key=PUB&client_ip=10.66.0.7/32");
    config.stelm_ws_url = wsUrl;
    config.wg_quick = QStringLiteral(
        "[Interface]\nPrivateKey = PRIV=\nAddress = 10.8.0.5/32\n\n"
        "[Peer]\nPublicKey = PUB=\nEndpoint = 127.0.0.88:51820\nAllowedIPs = 0.0.0.0/0\n");
    config.wg_address = QStringLiteral("10.8.0.5/32");
    config.vless_outbound = QStringLiteral(
        "{\"type\":\"vless\",\"server\":\"127.0.0.88\",\"server_port\":443,\"uuid\":\"u-1\"}");
    return config;
}

// Every state the service broadcast, as names.
struct StateRecorder : QObject {
    explicit StateRecorder(VpnService& vpn) {
        vpn.listen(this, [this](VpnState state) { states.append(vpnStateName(state)); });
    }
    QStringList states;
};

// Which engine carries the tunnel now, as the simulated host sees it.
QString runningEngine(const VpnTestHost& f) {
    QStringList engines;
    if (f.host.service(QStringLiteral("awg0"))) {
        engines << QStringLiteral("awg");
    }
    if (!f.host.runningProcesses(QStringLiteral("sing-box.exe")).isEmpty()) {
        engines << QStringLiteral("sing-box");
    }
    if (!f.host.runningProcesses(QStringLiteral("stelm.exe")).isEmpty()) {
        const bool viaBridge = f.stelmConfig().contains("Endpoint = 127.0.0.1:");
        engines << (viaBridge ? QStringLiteral("stelm via bridge") : QStringLiteral("stelm"));
    }
    return engines.join(QStringLiteral(", "));
}

}  // namespace

class TstVpnService : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<VpnTestHost> f;

private Q_SLOTS:
    void init() {
        f = std::make_unique<VpnTestHost>();
        QVERIFY(f->valid);
    }
    void cleanup() { f.reset(); }

    void eachKindReachesItsEngine_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withRelay");
        QTest::addColumn<QString>("engine");
        QTest::newRow("vless") << "vless" << false << "sing-box";
        QTest::newRow("stelmwhite with a relay") << "stelmwhite" << true << "stelm via bridge";
        QTest::newRow("stelmwhite without one") << "stelmwhite" << false << "stelm";
        QTest::newRow("stelm") << "stelm" << false << "stelm";
        QTest::newRow("awg") << "awg" << false << "awg";
        QTest::newRow("unknown kind") << "wireguard" << false << "awg";
    }
    void eachKindReachesItsEngine() {
        QFETCH(QString, kind);
        QFETCH(bool, withRelay);
        QFETCH(QString, engine);
        LoopbackRelay relay;
        const TunnelConfigDto config = configOf(kind, withRelay ? relay.url() : QString());

        awaitTask(f->vpn().connect(config));

        QCOMPARE(f->vpn().state(), VpnState::connected);
        // A started look-alike registers itself a moment after its start.
        QVERIFY(spinUntil([&] { return runningEngine(*f) == engine; }));
        QCOMPARE(f->vpn().currentConfig(), config);

        awaitTask(f->vpn().disconnect());
        QCOMPARE(f->vpn().state(), VpnState::disconnected);
        QVERIFY(spinUntil([&] { return runningEngine(*f).isEmpty(); }));
        QCOMPARE(f->vpn().currentConfig(), config);
    }

    void connectingAgainStopsTheFirstTunnelAndPausesFirst() {
        StateRecorder recorder(f->vpn());
        DebugLogCapture log;

        awaitTask(f->vpn().connect(configOf("stelm")));
        const qint64 firstStelm = f->host.runningProcesses("stelm.exe").value(0);
        f->sleeper->clear();
        f->host.clearLog();
        f->sleeper->setHold(true);
        QCoro::Task<> second = f->vpn().connect(configOf("stelm"));
        // The pause waits between the first tunnel's end and the second one's start.
        QVERIFY(spinUntil([&] { return f->sleeper->waiting() == 1; }));
        QVERIFY(f->host.commandLines().contains("taskkill /F /IM stelm.exe"));
        QVERIFY(f->host.invocationsOf("stelm").isEmpty());
        f->sleeper->setHold(false);
        f->sleeper->release();
        awaitTask(std::move(second));
        QVERIFY(!f->host.invocationsOf("stelm").isEmpty());
        QVERIFY(spinUntil([&] { return recorder.states.size() == 4; }));

        QCOMPARE(recorder.states,
                 QStringList({"connecting", "connected", "connecting", "connected"}));
        QCOMPARE(f->sleeper->durations().value(0), settlePauseMs);
        const QList<qint64> running = f->host.runningProcesses("stelm.exe");
        QCOMPARE(running.size(), 1);
        QVERIFY(running.first() != firstStelm);
        QCOMPARE(log.lines().filter("[vpn] connecting kind=stelm to 127.0.0.88:443").size(), 2);
    }

    void engineFailureBecomesTheErrorStateAndReachesTheCaller() {
        f->host.addRule({.tool = "amneziawg",
                         .argsContain = "/installtunnelservice",
                         .exitCode = 1,
                         .standardError = "driver refused"});
        StateRecorder recorder(f->vpn());
        DebugLogCapture log;

        const auto outcome = runTask(f->vpn().connect(configOf("awg")));

        QVERIFY(outcome.error);
        const QString error = errorText(outcome.error);
        QVERIFY2(error.startsWith("Bad state: "), qPrintable(error));
        QCOMPARE(f->vpn().state(), VpnState::error);
        QVERIFY(spinUntil([&] { return recorder.states.size() == 2; }));
        QCOMPARE(recorder.states, QStringList({"connecting", "error"}));
        QCOMPARE(log.lines().filter("[vpn] connect failed: ").value(0),
                 "[vpn] connect failed: " + error);
        QCOMPARE(f->vpn().currentConfig()->kind, QString("awg"));
    }

    void everyStateIsBroadcastAfterTheChangeAndOnlyToLaterChanges() {
        StateRecorder early(f->vpn());
        // What a listener has heard at the very moment of the change: nothing yet, since the
        // broadcast reaches listeners only once control is back in the event loop.
        QList<qsizetype> heardAtTheChange;
        QObject context;
        QObject::connect(
            &f->vpn(), &VpnService::stateStream, &context,
            [&] { heardAtTheChange.append(early.states.size()); }, Qt::DirectConnection);
        awaitTask(f->vpn().disconnect());
        QVERIFY(spinUntil([&] { return early.states.size() == 1; }));
        QCOMPARE(heardAtTheChange, QList<qsizetype>{0});

        StateRecorder late(f->vpn());
        awaitTask(f->vpn().disconnect());
        QVERIFY(spinUntil([&] { return early.states.size() == 2; }));
        QCOMPARE(early.states, QStringList({"disconnected", "disconnected"}));
        QCOMPARE(late.states, QStringList({"disconnected"}));
    }

    void theScreensHolderLoadsUntilTheNextChange() {
        awaitTask(f->vpn().disconnect());
        VpnStreamNotifier holder(f->vpn());
        QVERIFY(holder.loading());

        awaitTask(f->vpn().connect(configOf("stelm")));
        QVERIFY(spinUntil([&] { return holder.state() == VpnState::connected; }));
        QCOMPARE(holder.stateName(), QString("connected"));
        QVERIFY(!holder.loading());
    }

    // A disconnect is over only when the tunnel is: after the AmneziaWG service's removal the
    // adapter must be gone. Otherwise the state is error, with a message for the user, and a
    // later connect does not stack a second tunnel on a first one the user believes gone.
    void disconnectIsReportedOnlyWhenTheTunnelIsGone_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("finalState");
        QTest::newRow("removal works") << ""
                                       << "disconnected";
        QTest::newRow("removal fails") << "fails"
                                       << "error";
        QTest::newRow("removal hangs") << "hangs"
                                       << "error";
        QTest::newRow("removal says done, does nothing") << "does nothing"
                                                         << "error";
        QTest::newRow("amneziawg.exe gone meanwhile") << "missing"
                                                      << "error";
        // Nothing proves the tunnel is still there: the removal's word counts.
        QTest::newRow("removal works, the host cannot be asked") << "check hangs"
                                                                 << "disconnected";
    }
    void disconnectIsReportedOnlyWhenTheTunnelIsGone() {
        QFETCH(QString, fault);
        QFETCH(QString, finalState);
        VpnService& vpn = VpnService::resetInstance(
            VpnPlatform{.processRunner = f->runner,
                        .systemInfo = f->system,
                        .sleeper = f->sleeper,
                        .awgLimits = {.toolTimeout = std::chrono::milliseconds(1000)}});
        const QString beforeConnect = f->host.networkSnapshot();
        awaitTask(vpn.connect(configOf("awg")));
        QCOMPARE(vpn.state(), VpnState::connected);
        const QString connected = f->host.networkSnapshot();
        WinHostRule removal{.tool = "amneziawg", .argsContain = "/uninstalltunnelservice"};
        if (fault == "fails") {
            removal.exitCode = 1;
            removal.standardError = "Access is denied.";
            f->host.addRule(removal);
        } else if (fault == "hangs") {
            removal.hang = true;
            f->host.addRule(removal);
        } else if (fault == "does nothing") {
            f->host.addRule(removal);
        } else if (fault == "missing") {
            QVERIFY(QFile::remove(f->host.exeFolder() + "/amneziawg.exe"));
        } else if (fault == "check hangs") {
            f->host.addRule({.tool = "powershell", .argsContain = "Find-NetRoute", .hang = true});
        }
        StateRecorder recorder(vpn);
        DebugLogCapture log;
        f->host.clearLog();

        awaitTask(vpn.disconnect());

        QCOMPARE(vpnStateName(vpn.state()), finalState);
        QVERIFY(spinUntil([&] { return recorder.states.size() == 1; }));
        QCOMPARE(recorder.states, QStringList{finalState});
        // The engines after one whose tunnel stayed up are left as they are.
        const bool stelmStopped = f->host.commandLines().contains("taskkill /F /IM stelm.exe");
        QCOMPARE(stelmStopped, finalState == "disconnected");
        if (finalState == "disconnected") {
            // The adapter has gone, and every route and setting made on it.
            QVERIFY(!f->host.service("awg0"));
            QCOMPARE(f->host.networkSnapshot(), beforeConnect);
            return;
        }
        QVERIFY(f->host.service("awg0"));
        QCOMPARE(f->host.networkSnapshot(), connected);
        QVERIFY2(vpn.lastError().startsWith("AmneziaWG-туннель не отключился: адаптер awg0 "
                                            "всё ещё в системе"),
                 qPrintable(vpn.lastError()));
        QCOMPARE(log.lines().filter("[vpn] disconnect error: Bad state: AmneziaWG").size(), 1);
    }

    // The earlier run ended without stopping its tunnel (it exited, or crashed); this run's
    // service knows nothing of it and still removes it, whatever the engine.
    void startUpCleanupRemovesTunnelsOfAnEarlierRun_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("engine");
        QTest::newRow("stelm") << "stelm"
                               << "stelm";
        QTest::newRow("vless") << "vless"
                               << "sing-box";
        QTest::newRow("awg") << "awg"
                             << "awg";
    }
    void startUpCleanupRemovesTunnelsOfAnEarlierRun() {
        QFETCH(QString, kind);
        QFETCH(QString, engine);
        awaitTask(f->vpn().connect(configOf(kind)));
        QVERIFY(spinUntil([&] { return runningEngine(*f) == engine; }));
        QStringList leftoverSingBox;
        for (const WinHostInvocation& invocation : f->host.invocations()) {
            if (invocation.tool == "sing-box" && invocation.args.value(0) == "run") {
                leftoverSingBox = {"taskkill /F /PID " + QString::number(invocation.pid)};
            }
        }
        f->vpn().releaseOnExit();
        VpnService::resetInstance(VpnPlatform{
            .processRunner = f->runner, .systemInfo = f->system, .sleeper = f->sleeper});
        QCOMPARE(runningEngine(*f), engine);
        StateRecorder recorder(f->vpn());
        f->sleeper->clear();
        f->host.clearLog();

        awaitTask(f->vpn().stopLeftoverTunnels());

        QCOMPARE(runningEngine(*f), QString());
        QVERIFY(!f->host.adapter("qvarn0") && !f->host.adapter("stelm0"));
        QCOMPARE(f->vpn().state(), VpnState::disconnected);
        QVERIFY(spinUntil([&] { return recorder.states.size() == 1; }));
        QCOMPARE(recorder.states, QStringList{"disconnected"});
        QCOMPARE(f->sleeper->durations(), QList<qint64>{settlePauseMs});
        const QStringList expected = leftoverSingBox + QStringList{
                                                           "amneziawg /uninstalltunnelservice awg0",
                                                           "taskkill /F /IM stelm.exe",
                                                       };
        QCOMPARE(f->host.commandLines(), expected);
    }

    // At exit the tunnel stays up for the next start to remove, like the AmneziaWG service
    // does by itself; the engines' programs must not die with the client. A white-mode
    // tunnel is the exception: its bridge dies with the client, so its stelm.exe and the
    // relay's host route go too rather than leave the user's traffic in a dead tunnel.
    void exitLeavesTunnelsUpExceptTheBridgedOne_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withRelay");
        QTest::addColumn<QString>("leftRunning");
        QTest::addColumn<bool>("afterReconnectingWhite");
        QTest::newRow("awg") << "awg" << false << "awg" << false;
        QTest::newRow("stelm") << "stelm" << false << "stelm" << false;
        QTest::newRow("stelmwhite without a relay") << "stelmwhite" << false << "stelm" << false;
        QTest::newRow("vless") << "vless" << false << "sing-box" << false;
        QTest::newRow("stelmwhite with a relay") << "stelmwhite" << true << "" << false;
        QTest::newRow("direct Stelm after a white session stopped while reconnecting")
            << "stelm" << false << "stelm" << true;
    }
    void exitLeavesTunnelsUpExceptTheBridgedOne() {
        QFETCH(QString, kind);
        QFETCH(bool, withRelay);
        QFETCH(QString, leftRunning);
        QFETCH(bool, afterReconnectingWhite);
        LoopbackRelay relay;
        if (afterReconnectingWhite) {
            awaitTask(f->vpn().connect(configOf("stelmwhite", relay.url())));
            f->sleeper->setHold(true);
            relay.goAway();
            QVERIFY(spinUntil([&] { return f->sleeper->waiting() == 1; }));  // the reconnect wait
            f->sleeper->setHold(false);
        }
        awaitTask(f->vpn().connect(configOf(kind, withRelay ? relay.url() : QString())));
        // A started look-alike registers itself and its adapter a moment after its start.
        const QString adapter = kind == "vless" ? "qvarn0" : kind == "awg" ? "" : "stelm0";
        QVERIFY(spinUntil([&] {
            return !runningEngine(*f).isEmpty() && (adapter.isEmpty() || f->host.adapter(adapter));
        }));
        f->host.clearLog();

        f->vpn().releaseOnExit();
        // What the end of the program does to the service and its engines.
        VpnService::clearInstance();

        QCOMPARE(runningEngine(*f), leftRunning);
        f->sleeper->release();
        if (!withRelay) {
            QVERIFY(f->host.commandLines().isEmpty());
            QVERIFY(adapter.isEmpty() || f->host.adapter(adapter));
            return;
        }
        QVERIFY(!f->host.adapter(adapter));
        // Started on the way out, not waited for.
        QVERIFY(spinUntil(
            [&] { return f->host.commandLines() == QStringList{"route delete 127.0.0.1"}; }));
    }
};

QTEST_GUILESS_MAIN(TstVpnService)
#include "tst_vpn_service.moc"
