// The demo as `scripts/demo` lays it out: its backend's accounts and servers for one
// QVARN_DEMO_NETWORK, its simulated host, and the client's demo overrides. Every kind of server
// that the network lets through connects and disconnects; one it blocks fails with the engine's
// own message, and leaves nothing running.

#include <QTemporaryDir>
#include <QtTest>

#include "app/demo_setup.h"
#include "connection/connect_flow.h"
#include "connection/user_disconnect.h"
#include "support/backend/demo_data.h"
#include "support/backend/demo_host.h"
#include "support/manual_timers.h"
#include "support/scope_fixture.h"
#include "support/task_runner.h"
#include "support/vpn_test_host.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// What a table row expects of its server: the tunnel comes up, the connect ends in an error, or
// the client's server list doesn't hold the server at all, so there is nothing to connect to.
enum class Outcome { up, fails, absent };

// The environment `scripts/demo` gives the client, pointing at this test's backend.
void exportDemoEnvironment(const BackendStandIn& backend, const QString& caFile) {
    // These variables belong to the whole process and outlive a row, so each run overwrites them
    // with the address of its own backend.
    qputenv("QVARN_DEMO_API", backend.baseUrl().toUtf8());
    qputenv("QVARN_DEMO_CA_FILE", caFile.toUtf8());
    qputenv("QVARN_DEMO_CHECK_BASE", backend.baseUrl().toUtf8());
    // Unset rather than left alone, so a value inherited from the shell can't change what the
    // overrides contain.
    qunsetenv("QVARN_DEMO_DIAGNOSIS_FILE");
}

// One demo run: the world and host for `network`, and the client signed in as demo@qvarn.app.
// The blocked backend's timers are held: its block is not what these connects are about.
struct DemoRun {
    // A constructor can't fail a test row, so the set-up steps are gathered in `ready`, which the
    // test must check before it uses anything else here.
    explicit DemoRun(DemoNetwork network) : host(app.useHost()) {
        seedDemoNetwork(app.bed.backend, network, DemoUpdate::none, relay.url(),
                        [](std::chrono::milliseconds, std::function<void()>) {});
        const QString caFile = folder.filePath("ca.pem");
        // The chain stops at the first step that fails: without a started fixture neither the
        // host's state folder nor the CA file is written.
        ready = app.started && layOutDemoHost(host.host.stateFolder(), network) &&
                app.bed.backend.writeCaFile(caFile);
        exportDemoEnvironment(app.bed.backend, caFile);

        // The overrides are read from the environment, so this has to come after the export above.
        // The lines below then swap in the fixture's stores and the simulated host, and whatever
        // else demoOverrides() set stays as the demo has it.
        AppScopeOverrides overrides = demoOverrides();
        overrides.secretStore = app.bed.secrets;
        overrides.settingsStore = app.settings;
        overrides.savedFolder = app.bed.savedFolder();
        overrides.systemInfo = host.system;
        overrides.processRunner = host.runner;
        overrides.sleeper = host.sleeper;
        overrides.timers = std::make_shared<ManualTimers>();
        app.overrides = overrides;
        // The account is dereferenced unchecked, so the seeding above must have created it.
        // Signing in comes before the scope is built, because buildSignedIn() expects a signed-in
        // client.
        app.bed.signIn(app.bed.backend.accountByEmail("demo@qvarn.app")->id);
        ready = ready && app.buildSignedIn();
    }

    // Looks the code up in the list as the client itself receives it, so nullopt means that the
    // user wouldn't be offered this server either.
    std::optional<ServerDto> server(const QString& code) {
        for (const ServerDto& server : awaitTask(app.scope->serversFutureProvider().get())) {
            if (server.code == code) {
                return server;
            }
        }
        return std::nullopt;
    }

    // The connect's failure text; empty when the tunnel came up.
    QString connect(const ServerDto& server) {
        const TaskOutcome<void> outcome =
            runTask(connectToServer(app.scope->connectContext(), server));
        // Tested before the error: a connect that is still running has no error yet and would
        // otherwise pass for a success.
        if (!outcome.finished) {
            return QStringLiteral("the connect did not finish");
        }
        try {
            // The text of a stored exception can be read only by throwing it again. Anything not
            // derived from std::exception passes through to the caller.
            if (outcome.error) {
                std::rethrow_exception(outcome.error);
            }
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return QString();
    }

    // Takes the user's own way out, with automatic mode and the kill switch involved, instead of
    // calling the VPN service directly.
    void disconnect() {
        awaitTask(disconnectByUser(app.scope->autoModeProvider(), app.scope->killSwitchProvider()));
    }

    // Members are initialised in this order, whatever the constructor lists: `host` is a reference
    // obtained from `app`, so `app` has to stay above it. The relay must also exist before the
    // constructor's body, which passes its address to the seeding.
    ScopeFixture app;
    VpnTestHost& host;
    LoopbackRelay relay;
    QTemporaryDir folder;
    bool ready = false;
};

}  // namespace

// QTest stores column values by meta-type, which these enums need for addColumn and QFETCH. The
// macro works only at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(qvarn::test::DemoNetwork)
Q_DECLARE_METATYPE(Outcome)

class TestDemoConnectsE2e : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Crosses four networks with five servers, giving 20 rows with names such as "udp-blocked,
    // Stelm".
    void everyKindOfServer_data() {
        QTest::addColumn<DemoNetwork>("network");
        QTest::addColumn<QString>("code");
        QTest::addColumn<Outcome>("outcome");
        const struct {
            const char* name;
            DemoNetwork network;
        } networks[] = {{"censored", DemoNetwork::censored},
                        {"whitelist", DemoNetwork::whitelist},
                        {"udp-blocked", DemoNetwork::udpBlocked},
                        {"blocked-backend", DemoNetwork::blockedBackend}};
        const struct {
            const char* kind;
            const char* code;
        } servers[] = {{"Stelm", "nl-ams-1"},
                       {"AmneziaWG", "de-fra-1"},
                       {"VLESS over TCP", "fi-hel-1"},
                       {"VLESS over WebSocket", "se-sto-1"},
                       {"white mode", "ru-msk-w"}};
        for (const auto& network : networks) {
            for (const auto& server : servers) {
                Outcome outcome = Outcome::up;
                // Only this network departs from "up": nl-ams-1 is listed but fails, ru-msk-w is
                // not listed, and the other three, de-fra-1 among them, still connect.
                if (network.network == DemoNetwork::udpBlocked) {
                    const QString code = QString::fromLatin1(server.code);
                    outcome = code == "nl-ams-1"   ? Outcome::fails
                              : code == "ru-msk-w" ? Outcome::absent
                                                   : Outcome::up;
                }
                QTest::addRow("%s, %s", network.name, server.kind)
                    << network.network << QString::fromLatin1(server.code) << outcome;
            }
        }
    }
    void everyKindOfServer() {
        QFETCH(DemoNetwork, network);
        QFETCH(QString, code);
        QFETCH(Outcome, outcome);
        DemoRun demo(network);
        QVERIFY2(demo.ready, qPrintable(demo.app.bed.backend.errorString()));

        const std::optional<ServerDto> server = demo.server(code);
        // Works both ways: a missing server fails the row, and so does one that is offered where
        // it should be absent. Past this line, no server means that the row expected none.
        QCOMPARE(server.has_value(), outcome != Outcome::absent);
        if (!server) {
            return;
        }
        const QString failure = demo.connect(*server);
        if (outcome == Outcome::up) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(VpnService::instance().state(), VpnState::connected);
        } else {
            // The text can be fixed because the one row that expects a failure is the Stelm
            // server's.
            QVERIFY2(failure.contains("Туннель Stelm не отвечает"), qPrintable(failure));
            QCOMPARE(VpnService::instance().state(), VpnState::error);
        }

        // Runs after a failed connect too: the service must leave its error state for
        // disconnected, just as it leaves a working tunnel.
        demo.disconnect();
        QCOMPARE(VpnService::instance().state(), VpnState::disconnected);
        // Engine processes may end a little after the disconnect returns, so their count is
        // polled. The service check below applies to every server kind, not just the one that uses
        // awg0.
        QVERIFY(spinUntil([&] { return demo.host.runningEngines() == 0; }));
        QVERIFY(!demo.host.host.service("awg0").has_value());
    }
};

QTEST_MAIN(TestDemoConnectsE2e)
#include "tst_demo_connects_e2e.moc"
