// The automatic mode end to end: the real connect flow against the backend stand-in, the real
// VPN service and the AmneziaWG engine over the simulated Windows host.

#include <QTcpServer>
#include <QTest>

#include "auto_mode_test_kit.h"
#include "connection/auto_mode.h"
#include "connection/connect_flow.h"
#include "platform/debug_log.h"
#include "platform/process_runner.h"
#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "servers/ping.h"
#include "session/session.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"
#include "support/vpn_test_host.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

// Two AmneziaWG servers on the backend stand-in, A (de-fra-1, Франкфурт) and B (nl-ams-1,
// Амстердам), both answering nowhere; a signed-in account; the controller of the scope over
// the real service and connect flow.
struct TwoServers : ScopeFixture {
    TwoServers() {
        if (!started) {
            return;
        }
        backend::Server server;
        server.type = "awg";
        server.code = "de-fra-1";
        server.city = "Франкфурт";
        server.endpoint = endpointA;
        idA = bed.backend.addServer(server);
        server.code = "nl-ams-1";
        server.city = "Амстердам";
        server.endpoint = endpointB;
        idB = bed.backend.addServer(server);
        signIn({.email = "ann@example.com", .subscription = backend::Subscription{}});

        overrides.sleeper = sleeper;
        // Never fired here: the tunnel addresses the stand-in hands out are not on loopback.
        overrides.timers = timers;
        overrides.pingOptions = PingOptions{500ms, closedPort()};
        probeInternetAt(closedPort());
        if (!buildSignedIn()) {
            return;
        }
        QObject::connect(
            &scope->autoModeStatusProvider(), &AutoModeStatusNotifier::changed, scope.get(),
            [this] { statuses.append(describe(scope->autoModeStatusProvider().state())); });
        controller = &scope->autoModeProvider();
        servers = awaitTask(scope->serversFutureProvider().get());
        ready = servers.size() == 2;
    }

    // The user connects to A, measured faster than B; true once the controller monitors it.
    bool connectedToA() {
        scope->pingProvider().setState({{{idA, 40}, {idB, 90}}, /*busy=*/true});
        controller->noteManualConnect();
        awaitTask(connectToServer(scope->connectContext(), servers.at(0)));
        const bool monitoring =
            spinUntil([&] { return statuses.endsWith("monitoring @de-fra-1"); });
        statuses.clear();
        return monitoring;
    }

    // Every tunnel service installed from the `from`-th installation on fails.
    void installsFailFrom(int from, int to = 0) {
        box.host.addRule({.tool = "amneziawg",
                          .argsContain = "/installtunnelservice",
                          .fromCall = from,
                          .toCall = to,
                          .exitCode = 1,
                          .standardError = "handshake did not complete"});
    }

    qsizetype installations() const {
        qsizetype count = 0;
        for (const WinHostInvocation& call : box.host.invocationsOf("amneziawg")) {
            count += call.args.contains("/installtunnelservice") ? 1 : 0;
        }
        return count;
    }

    const QString endpointA = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    const QString endpointB = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    DebugLogCapture log;
    VpnTestHost& box = useHost();
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    AutoModeController* controller = nullptr;
    QList<ServerDto> servers;
    QStringList statuses;
    qint64 idA = 0;
    qint64 idB = 0;
    bool ready = false;
};

}  // namespace

class TestAutoModeE2e : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void automaticChoiceMovesToTheNextServerWhenTheOneInUseStaysDown() {
        TwoServers f;
        QVERIFY(f.ready);
        QVERIFY(f.connectedToA());

        // A stays unreachable: its next tunnel service fails to install; B's comes up.
        f.installsFailFrom(2, 2);
        awaitTask(VpnService::instance().disconnect());

        QVERIFY(spinUntil([&] { return f.statuses.endsWith("monitoring @nl-ams-1"); }));
        QVERIFY(spinUntil([&] { return !f.controller->recovering(); }));
        QCOMPARE(f.statuses, (QStringList{"reconnecting «переподключаемся (tunnel disconnected)»",
                                          "reconnecting «повтор подключения» @de-fra-1",
                                          "failedOver «переключаемся на Амстердам» @nl-ams-1",
                                          "monitoring @nl-ams-1"}));
        QCOMPARE(f.sleeper->durations(), QList<qint64>{800});
        const QStringList autoLines = f.log.lines().filter("[auto]");
        QCOMPARE(autoLines.size(), 1);
        QVERIFY2(autoLines.first().startsWith("[auto] same-server retry failed: Bad state: "),
                 qPrintable(autoLines.first()));

        QCOMPARE(VpnService::instance().state(), VpnState::connected);
        QCOMPARE(VpnService::instance().currentConfig()->server_id, f.idB);
        QVERIFY(f.box.host.service("awg0")->value("text").toString().contains(f.endpointB));
        QCOMPARE(f.controller->tried(), (QSet<qint64>{f.idA, f.idB}));
        QCOMPARE(f.timers->running(), 1);  // monitoring B from the start again
        QCOMPARE(f.timers->armed().size(), 2);
    }

    // The service publishes the error of each failed attempt on a later turn of the event loop,
    // so the last one arrives after the run has given up. It must not start the next run.
    void allServersDownEndsWithOneExhaustionAndStaysThere() {
        TwoServers f;
        QVERIFY(f.ready);
        QVERIFY(f.connectedToA());
        f.installsFailFrom(2);
        awaitTask(VpnService::instance().disconnect());

        const QString exhausted = "exhausted «все серверы недоступны»";
        QVERIFY(spinUntil([&] { return f.statuses.contains(exhausted); }));
        QCOMPARE(f.statuses,
                 (QStringList{"reconnecting «переподключаемся (tunnel disconnected)»",
                              "reconnecting «повтор подключения» @de-fra-1",
                              "failedOver «переключаемся на Амстердам» @nl-ams-1",
                              "failedOver «переключаемся на Франкфурт» @de-fra-1",
                              "failedOver «переключаемся на Амстердам» @nl-ams-1", exhausted}));
        // The first tunnel, then A again, B, and both once more after the pause between sweeps.
        QCOMPARE(f.installations(), qsizetype(5));

        // Every pending state is delivered and every wait the controller might ask for ends at
        // once; the controller stays where it gave up.
        QVERIFY(!spinUntil([&] { return f.statuses.size() > 6; }, 500));
        QVERIFY(!f.controller->recovering());
        QCOMPARE(f.statuses.size(), 6);
        QCOMPARE(f.installations(), qsizetype(5));
        QCOMPARE(f.sleeper->durations(), (QList<qint64>{800, 30000}));
        QCOMPARE(f.log.lines().filter("[auto] failover to").size(), 3);
        QCOMPARE(VpnService::instance().state(), VpnState::error);
        QCOMPARE(f.timers->running(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAutoModeE2e)
#include "tst_auto_mode_e2e.moc"
