// The automatic mode end to end: the real connect flow against the backend stand-in, the real
// VPN service and the AmneziaWG engine over the simulated Windows host.

#include <QTcpServer>
#include <QTest>

#include "auto_mode_test_kit.h"
#include "platform/debug_log.h"
#include "platform/process_runner.h"
#include "platform/settings_store.h"
#include "state/app_scope.h"
#include "state/auto_mode.h"
#include "state/ping.h"
#include "state/session.h"
#include "support/backend/api_test_kit.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/vpn_test_host.h"
#include "vpn/connect_flow.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {}  // namespace

class TestAutoModeE2e : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void automaticChoiceMovesToTheNextServerWhenTheOneInUseStaysDown() {
        DebugLogCapture log;
        VpnTestHost box;
        QVERIFY(box.valid);
        WinHost& host = box.host;
        ApiTestBed bed;
        QVERIFY2(bed.start(), qPrintable(bed.backend.errorString()));

        // Nothing listens on either port, so the servers exist only as tunnel endpoints; the
        // simulated host decides which tunnel comes up.
        const QString endpointA = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        const QString endpointB = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        backend::Server server;
        server.type = "awg";
        server.code = "de-fra-1";
        server.city = "Франкфурт";
        server.endpoint = endpointA;
        const qint64 idA = bed.backend.addServer(server);
        // The same object is edited and added again; type stays awg and the two servers differ in
        // code, city and endpoint.
        server.code = "nl-ams-1";
        server.city = "Амстердам";
        server.endpoint = endpointB;
        const qint64 idB = bed.backend.addServer(server);
        backend::Account account;
        account.email = "ann@example.com";
        account.subscription = backend::Subscription{};
        bed.signIn(bed.backend.addAccount(account));

        auto sleeper = std::make_shared<RecordingSleeper>();
        auto timers = std::make_shared<ManualTimers>();
        AppScopeOverrides overrides = bed.scopeOverrides();
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.systemInfo = box.system;
        overrides.processRunner = box.runner;
        overrides.sleeper = sleeper;
        // Never fired here: the tunnel addresses the stand-in hands out are not on loopback.
        overrides.timers = timers;
        overrides.pingOptions = PingOptions{500ms, closedPort()};
        PublicEndpoints endpoints;
        // The probe goes to a closed local port and the list of check URLs is empty, so the run
        // does not depend on a real connection.
        endpoints.internetProbeHost = "127.0.0.1";
        endpoints.internetProbePort = closedPort();
        endpoints.connectivityCheckUrls = {};
        overrides.publicEndpoints = endpoints;
        AppScope scope(overrides);
        // The server list and the connect calls below go through the signed-in account, so the
        // session is restored first.
        QVERIFY(awaitTask(scope.sessionProvider().bootstrap()));

        QStringList statuses;
        // Each status is turned into text as it changes, so short-lived steps are kept too. The
        // scope as context ends the connection together with it.
        QObject::connect(
            &scope.autoModeStatusProvider(), &AutoModeStatusNotifier::changed, &scope,
            [&] { statuses.append(describe(scope.autoModeStatusProvider().state())); });
        AutoModeController& controller = scope.autoModeProvider();

        // A is in use and measured faster than B.
        const QList<ServerDto> servers = awaitTask(scope.serversFutureProvider().get());
        QCOMPARE(servers.size(), 2);
        // Set by hand, 40 for A and 90 for B, since nothing answers at these endpoints. A ranks
        // ahead, so the later move to B must come from A's failure and not from speed.
        scope.pingProvider().setState({{{idA, 40}, {idB, 90}}, /*busy=*/true});
        controller.noteManualConnect();
        awaitTask(connectToServer(scope, servers.at(0)));
        QVERIFY(spinUntil([&] { return statuses.endsWith("monitoring @de-fra-1"); }));
        // Drops what the first connection reported, so the list compared below holds the recovery
        // alone.
        statuses.clear();

        // A stays unreachable: its next tunnel service fails to install; B's comes up.
        host.addRule({.tool = "amneziawg",
                      .argsContain = "/installtunnelservice",
                      .fromCall = 2,
                      .toCall = 2,
                      .exitCode = 1,
                      .standardError = "handshake did not complete"});
        // Cutting the tunnel starts the recovery. The first install call was the connection to A,
        // so the rule for call 2 hits the retry on A, and call 3 installs B.
        awaitTask(VpnService::instance().disconnect());

        QVERIFY(spinUntil([&] { return statuses.endsWith("monitoring @nl-ams-1"); }));
        // The last status can appear before the recovery has run to its end, so the end is waited
        // for separately.
        QVERIFY(spinUntil([&] { return !controller.recovering(); }));
        QCOMPARE(statuses, (QStringList{"reconnecting «переподключаемся (tunnel disconnected)»",
                                        "reconnecting «повтор подключения» @de-fra-1",
                                        "failedOver «переключаемся на Амстердам» @nl-ams-1",
                                        "monitoring @nl-ams-1"}));
        // One wait in all: 800 is asked for once, and the move to B adds none.
        QCOMPARE(sleeper->durations(), QList<qint64>{800});
        const QStringList autoLines = log.lines().filter("[auto]");
        QCOMPARE(autoLines.size(), 1);
        QVERIFY2(autoLines.first().startsWith("[auto] same-server retry failed: Bad state: "),
                 qPrintable(autoLines.first()));

        QCOMPARE(VpnService::instance().state(), VpnState::connected);
        QCOMPARE(VpnService::instance().currentConfig()->server_id, idB);
        // The installed service's text names B's endpoint, so the tunnel itself moved and not just
        // the status.
        QVERIFY(host.service("awg0")->value("text").toString().contains(endpointB));
        QCOMPARE(controller.tried(), (QSet<qint64>{idA, idB}));
        QCOMPARE(timers->running(), 1);  // monitoring B from the start again
        // Armed once for A and once for B; only B's is still running.
        QCOMPARE(timers->armed().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestAutoModeE2e)
#include "tst_auto_mode_e2e.moc"
