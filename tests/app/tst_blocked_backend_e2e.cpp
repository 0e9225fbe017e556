// Networks that block the service itself, end to end: the real window or the real automatic
// mode over the backend stand-in, the real VPN service and the engines on the simulated
// Windows host. The backend is blocked the way censors block it (connections refused, TLS
// handshakes reset), the diagnosis meets a whitelist, the host drops UDP tunnels.

#include <QQuickStyle>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "connection/auto_mode.h"
#include "connection/connect_flow.h"
#include "diagnosis/network_diagnosis.h"
#include "platform/settings_store.h"
#include "platform/url_opener.h"
#include "screens/home/home_screen.h"
#include "screens/qml_shell.h"
#include "servers/ping.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"
#include "support/diagnosis/diagnosis_stand_ins.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/vpn_test_host.h"
#include "vpn/firewall/kill_switch.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(qvarn::test::BackendStandIn::Block)

namespace {

// Taps land where the items are once the screen has slid in.
bool settled(const QmlShell& shell) {
    return spinUntil(
        [&] { return !shell.find<QObject>("screenStack")->property("busy").toBool(); });
}

// A whole connect through look-alike tools: room for a loaded sanitizer run.
bool showsState(const QmlShell& shell, const QString& word) {
    return spinUntil([&] { return shell.text("stateWord") == word; }, 60'000);
}

// One signed-in account with a subscription, the simulated host, and what every start of the
// client on this computer shares: secrets, settings and the saved folder.
struct Computer {
    Computer() {
        started = tunnel.valid && bed.start();
        account = bed.backend.addAccount({.email = "ann@example.com",
                                          .password = "correct-horse",
                                          .firstName = "Анна",
                                          .subscription = backend::Subscription{}});
        bed.signIn(account);
        // The splash's minimum passes at once; the account retries wait until released.
        sleeper->holdWaitsFrom(5s);
    }

    qint64 addServer(const QString& code, const QString& city, const QString& type,
                     const QString& wsUrl = {}) {
        return bed.backend.addServer({.code = code,
                                      .country = "Нидерланды",
                                      .city = city,
                                      .endpoint = "127.0.0.88:443",
                                      .type = type,
                                      .availableTransports = {"tcp"},
                                      .wsUrl = wsUrl});
    }

    AppScopeOverrides overrides() const {
        AppScopeOverrides overrides = bed.scopeOverrides();
        overrides.settingsStore = settings;
        overrides.systemInfo = tunnel.system;
        overrides.processRunner = tunnel.runner;
        overrides.sleeper = sleeper;
        overrides.timers = std::make_shared<ManualTimers>();
        overrides.urlOpener = std::make_shared<RecordingUrlOpener>();
        return overrides;
    }

    // A start of the client, up to the home screen.
    std::unique_ptr<QmlShell> start(AppScopeOverrides overrides) {
        // A shell that closed took the VPN service with it.
        VpnService::resetInstance(VpnPlatform{.processRunner = tunnel.runner,
                                              .systemInfo = tunnel.system,
                                              .sleeper = tunnel.sleeper});
        auto shell = std::make_unique<QmlShell>(std::move(overrides), /*keepVpnService=*/true);
        if (!shell->ready() || !spinUntil([&] { return shell->isShown("homeScreen"); }) ||
            !spinUntil(
                [&] { return !shell->find<QObject>("screenStack")->property("busy").toBool(); })) {
            return nullptr;
        }
        return shell;
    }

    VpnTestHost tunnel;
    ApiTestBed bed;
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    qint64 account = 0;
    bool started = false;
};

}  // namespace

class TestBlockedBackendE2e : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void aBlockedBackendKeepsTheSessionAndConnectsFromTheSavedConfiguration_data() {
        QTest::addColumn<BackendStandIn::Block>("block");
        QTest::newRow("connections refused") << BackendStandIn::Block::refused;
        QTest::newRow("TLS handshake reset") << BackendStandIn::Block::tlsReset;
    }
    void aBlockedBackendKeepsTheSessionAndConnectsFromTheSavedConfiguration() {
        QFETCH(BackendStandIn::Block, block);
        Computer pc;
        QVERIFY2(pc.started, qPrintable(pc.bed.backend.errorString()));
        pc.addServer("nl-ams-1", "Амстердам", "stelm");

        // A first run with the backend in reach: connect once, disconnect, quit.
        std::unique_ptr<QmlShell> shell = pc.start(pc.overrides());
        QVERIFY(shell);
        QVERIFY(!shell->isShown("savedAccountLine"));
        QVERIFY(shell->tap("connectButton"));
        QVERIFY(showsState(*shell, "ЗАЩИЩЕНО"));
        QVERIFY(shell->tap("connectButton"));
        QVERIFY(showsState(*shell, "НЕ ПОДКЛЮЧЕНО"));
        shell.reset();

        // The network now blocks the backend; the client starts again.
        QVERIFY(pc.bed.backend.setBlock(block));
        shell = pc.start(pc.overrides());
        QVERIFY(shell);
        SessionNotifier& session = shell->scope->sessionProvider();
        QCOMPARE(session.userId(), pc.account);
        QCOMPARE(session.firstName(), QString("Анна"));
        QCOMPARE(shell->text("savedAccountLine"), HomeScreenState::savedAccountLine());

        QVERIFY(shell->tap("connectButton"));
        QVERIFY(showsState(*shell, "ЗАЩИЩЕНО"));
        QCOMPARE(VpnService::instance().currentConfig()->kind, QString("stelm"));
        QVERIFY(spinUntil([&] {
            const QObject* snack = shell->find<QObject>("snackText");
            return snack &&
                   snack->property("text").toString() == HomeScreenState::connectingFromSavedText();
        }));

        // The backend answers again: the account is fetched anew and the line goes.
        QVERIFY(pc.bed.backend.setBlock(BackendStandIn::Block::none));
        const qsizetype loads = pc.bed.backend.requestsTo("/me").size();
        // The account is asked again after the back-off's wait; that wait may begin only once
        // the ask still under way (into the reset) has failed, so each look lets it go on.
        QVERIFY(spinUntil(
            [&] {
                pc.sleeper->release();
                return !shell->isShown("savedAccountLine");
            },
            30'000));
        QVERIFY(pc.bed.backend.requestsTo("/me").size() > loads);
        QVERIFY(!session.showingSaved());
        QCOMPARE(shell->text("stateWord"), QString("ЗАЩИЩЕНО"));
        shell.reset();
        pc.sleeper->release();
    }

    // The saved account stands in while the backend is blocked; once the backend answers and
    // refuses it, the window goes to the sign-in as a start would, and nothing blocks.
    void aRefusalAfterABlockedStartGoesToTheSignIn() {
        Computer pc;
        QVERIFY2(pc.started, qPrintable(pc.bed.backend.errorString()));
        pc.addServer("nl-ams-1", "Амстердам", "stelm");
        std::unique_ptr<QmlShell> shell = pc.start(pc.overrides());
        QVERIFY(shell);
        shell.reset();

        QVERIFY(pc.bed.backend.setBlock(BackendStandIn::Block::refused));
        shell = pc.start(pc.overrides());
        QVERIFY(shell);
        // The root's own hooks, as the client's start runs them once the window is up.
        shell->root->start();
        QVERIFY(shell->scope->sessionProvider().showingSaved());
        KillSwitchNotifier& killSwitch = shell->scope->killSwitchProvider();
        killSwitch.setLevel(KillSwitchLevel::always);
        QVERIFY(killSwitch.blocksWithoutTunnel());

        QVERIFY(pc.bed.backend.setBlock(BackendStandIn::Block::none));
        pc.bed.backend.scriptFault("/me", Fault::answer(403, {{"detail", "Account blocked"}}));
        QVERIFY(spinUntil(
            [&] {
                pc.sleeper->release();
                return shell->isShown("loginScreen");
            },
            30'000));
        QVERIFY(!shell->scope->sessionProvider().signedIn());
        QVERIFY(!killSwitch.blocksWithoutTunnel());
        shell.reset();
        pc.sleeper->release();
    }

    void onAWhitelistAutoPicksTheWhiteServer() {
        Computer pc;
        QVERIFY2(pc.started, qPrintable(pc.bed.backend.errorString()));
        LoopbackRelay relay;
        pc.addServer("nl-ams-1", "Амстердам", "stelm");
        const qint64 white = pc.addServer("ru-msk-w", "Москва", "stelmwhite", relay.url());
        StandInNetwork network(StandInNetwork::Kind::whitelist);
        QVERIFY2(network.valid(), qPrintable(network.error()));
        AppScopeOverrides overrides = pc.overrides();
        overrides.diagnosisEndpoints = network.endpoints();

        std::unique_ptr<QmlShell> shell = pc.start(overrides);
        QVERIFY(shell);
        AppScope& scope = *shell->scope;
        // The plain server answers faster; the whitelist outweighs that.
        const qint64 plain = white - 1;
        scope.pingProvider().setState({{{plain, 20}, {white, 140}}, /*busy=*/true});
        // As on a return to the foreground (this scope's timers are fired by hand).
        scope.networkDiagnosisProvider().startRefresh();
        const bool whitelisted = spinUntil(
            [&] { return scope.latestNetworkZone() == NetworkZone::whitelistLikely; }, 30'000);
        const NetworkDiagnosisState& diagnosis = scope.networkDiagnosisProvider().state();
        QString seen = diagnosis.error.value_or("") + (diagnosis.loading ? " loading" : "");
        if (diagnosis.diagnosis) {
            for (const NetworkProbeResult& result : diagnosis.diagnosis->results) {
                seen += " " + probeVerdictName(result.verdict);
            }
        }
        QVERIFY2(whitelisted, qPrintable(seen));
        QVERIFY(spinUntil([&] {
            return shell->find<QObject>("serverCard")->property("subtitle").toString() ==
                   autoRuleSubtitle(AutoRule::whiteMode);
        }));

        // The servers screen's «Авто» tile names the same server and rule.
        QVERIFY(shell->tap("serverCard"));
        QVERIFY(spinUntil([&] {
            const QObject* tile = shell->shown("autoTile");
            return tile && tile->property("subtitle").toString() ==
                               QString("белый режим: Москва, Нидерланды");
        }));
        QVERIFY(settled(*shell));
        QVERIFY(shell->tap("autoTile"));
        QVERIFY(spinUntil([&] { return shell->isShown("connectButton"); }));
        QVERIFY(settled(*shell));

        QVERIFY(shell->tap("connectButton"));
        QVERIFY(showsState(*shell, "ЗАЩИЩЕНО"));
        QCOMPARE(VpnService::instance().currentConfig()->server_id, white);
        QCOMPARE(VpnService::instance().currentConfig()->kind, QString("stelmwhite"));
        QVERIFY(shell->tap("connectButton"));
        QVERIFY(showsState(*shell, "НЕ ПОДКЛЮЧЕНО"));
        shell.reset();
        pc.sleeper->release();
    }

    // The user's Stelm server cannot come up on a network that drops UDP: after the usual
    // retry of the same server, the recovery goes to the TCP server, though the second UDP
    // server measured faster.
    void withUdpBlockedRecoveryMovesToATcpKindFirst() {
        Computer pc;
        QVERIFY2(pc.started, qPrintable(pc.bed.backend.errorString()));
        const qint64 stelm = pc.addServer("nl-ams-1", "Амстердам", "stelm");
        const qint64 awg = pc.addServer("de-fra-1", "Франкфурт", "awg");
        const qint64 vless = pc.addServer("fi-hel-1", "Хельсинки", "xray");
        AppScope scope(pc.overrides());
        QVERIFY(awaitTask(scope.sessionProvider().bootstrap()));
        QStringList statuses;
        QObject::connect(&scope.autoModeStatusProvider(), &AutoModeStatusNotifier::changed, &scope,
                         [&] {
                             const AutoModeStatus& status = scope.autoModeStatusProvider().state();
                             statuses.append(autoModePhaseName(status.phase) + " @" +
                                             status.serverCode.value_or(QString()));
                         });
        AutoModeController& controller = scope.autoModeProvider();
        const QList<ServerDto> servers = awaitTask(scope.serversFutureProvider().get());
        scope.pingProvider().setState({{{stelm, 10}, {awg, 20}, {vless, 90}}, /*busy=*/true});
        pc.tunnel.host.setUdpBlocked(true);

        controller.noteManualConnect();
        const std::exception_ptr failure =
            runTask(connectToServer(scope.connectContext(), servers.at(0))).error;
        QVERIFY(failure);
        // Three connects through look-alike tools: room for a loaded sanitizer run.
        QVERIFY(spinUntil([&] { return statuses.contains("monitoring @fi-hel-1"); }, 90'000));
        QVERIFY(spinUntil([&] { return !controller.recovering(); }));

        QCOMPARE(statuses, (QStringList{"idle @", "reconnecting @", "reconnecting @nl-ams-1",
                                        "failedOver @fi-hel-1", "monitoring @fi-hel-1"}));
        QCOMPARE(VpnService::instance().currentConfig()->kind, QString("vless"));
        awaitTask(VpnService::instance().disconnect());
        pc.sleeper->release();
    }
};

QTEST_MAIN(TestBlockedBackendE2e)
#include "tst_blocked_backend_e2e.moc"
