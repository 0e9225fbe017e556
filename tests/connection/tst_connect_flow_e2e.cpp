// The connect flow from the backend stand-in through the real engines on the simulated Windows
// host: every kind of configuration comes up and goes down again, and the flow's own refusals
// happen before anything on the machine changes.

#include <QtTest>

#include "api/client.h"
#include "api/exceptions.h"
#include "api/http_client.h"
#include "base/state_error.h"
#include "connection/connect_flow.h"
#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "servers/ping.h"
#include "servers/transport_pref.h"
#include "session/saved_connections.h"
#include "session/session.h"
#include "support/scope_fixture.h"
#include "support/vpn_test_host.h"
#include "vpn/split/split_tunneling.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

struct Fixture : ScopeFixture {
    // Creates the account before the scope is built. The session is not loaded here, so a test can
    // still change the account, add devices or set preferences before it calls signedIn().
    Fixture() {
        signIn();
        build();
    }

    // The servers share one endpoint, so tests tell them apart by the returned id and by code. An
    // empty transport list is the default; wsUrl matters to the test that brings its own relay.
    qint64 addServer(const QString& code, const QString& type, QStringList transports = {},
                     QString wsUrl = {}) {
        return bed.backend.addServer({.code = code,
                                      .country = "Testland",
                                      .city = "City " + code,
                                      .endpoint = "127.0.0.88:443",
                                      .type = type,
                                      .availableTransports = transports,
                                      .wsUrl = wsUrl});
    }
    // Asks the backend through the scope's API client, so the result is what a client would see
    // and the call itself adds a recorded request. An unknown id gives a default-constructed
    // ServerDto rather than a failure.
    ServerDto server(qint64 id) {
        for (const ServerDto& server : awaitTask(scope->apiClientProvider()->servers())) {
            if (server.id == id) {
                return server;
            }
        }
        return {};
    }
    // Performs the sign-in rather than just reporting it: bootstrap() loads the session, and its
    // result tells whether there is one. Call it after the server-side setup and before
    // connecting.
    bool signedIn() { return awaitTask(scope->sessionProvider().bootstrap()); }
    // Returns a null exception_ptr on success. The server lookup is evaluated before the flow
    // starts and is not part of the returned error, so a test that blocks the whole backend
    // fetches its ServerDto beforehand and calls connectToServer directly.
    std::exception_ptr connect(qint64 serverId) {
        return runTask(connectToServer(scope->connectContext(), server(serverId))).error;
    }
    // Matches by prefix, so the list itself and the paths below it, such as /devices/7/config, are
    // both found.
    QList<RecordedRequest> deviceRequests() const {
        QList<RecordedRequest> found;
        for (const RecordedRequest& request : bed.backend.requests()) {
            if (request.path.startsWith("/devices")) {
                found.append(request);
            }
        }
        return found;
    }
    // Gives method and path in the order recorded, for example "GET /devices", so one comparison
    // checks both which calls were made and their sequence.
    QStringList deviceCalls() const {
        QStringList calls;
        for (const RecordedRequest& request : deviceRequests()) {
            calls.append(QString::fromLatin1(request.method) + " " + request.path);
        }
        return calls;
    }

    // As a member initializer this runs before the constructor body, so the simulated host is in
    // place before the account and the scope are created.
    VpnTestHost& tunnel = useHost();
};

}  // namespace

class TstConnectFlowE2e : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Fixture> f;

private Q_SLOTS:
    // Qt Test runs this before each test function and again for each data row, so scripted faults,
    // devices and saved configurations do not carry over. If the check below fails, Qt Test skips
    // the test function instead of running it without a backend.
    void init() {
        f = std::make_unique<Fixture>();
        QVERIFY2(f->started, qPrintable(f->bed.backend.errorString()));
    }
    // Destroys the fixture while the test application still runs, before the next init() builds
    // another.
    void cleanup() { f.reset(); }

    // "type" is what the backend lists for the server, "kind" is what the resulting configuration
    // reports. They differ in one row: an "xray" server yields a "vless" configuration.
    void everyKindComesUpAndGoesDown_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("kind");
        QTest::newRow("AmneziaWG") << "awg"
                                   << "awg";
        QTest::newRow("Stelm") << "stelm"
                               << "stelm";
        QTest::newRow("Stelm white") << "stelmwhite"
                                     << "stelmwhite";
        QTest::newRow("VLESS") << "xray"
                               << "vless";
    }
    void everyKindComesUpAndGoesDown() {
        QFETCH(QString, type);
        QFETCH(QString, kind);
        // Lives until the end of the row, so the address given to the server as wsUrl stays served
        // through connect and disconnect.
        LoopbackRelay relay;
        const qint64 serverId = f->addServer("S1", type, {"tcp"}, relay.url());
        QVERIFY(f->signedIn());

        QCOMPARE(f->connect(serverId), std::exception_ptr());

        VpnService& vpn = VpnService::instance();
        QCOMPARE(vpn.state(), VpnState::connected);
        QCOMPARE(vpn.currentConfig()->kind, kind);
        QCOMPARE(vpn.currentConfig()->server_id, serverId);
        // The account starts without devices, so the flow lists them, finds none and creates one.
        // No separate request for the configuration follows the POST, unlike when a device is
        // reused.
        QCOMPARE(f->deviceCalls(), QStringList({"GET /devices", "POST /devices"}));
        // Checks both directions: the service must exist for "awg" and must be absent for the
        // kinds that run as engine processes.
        QVERIFY(f->tunnel.host.service("awg0").has_value() == (kind == "awg"));

        awaitTask(vpn.disconnect());
        QCOMPARE(vpn.state(), VpnState::disconnected);
        QVERIFY(!f->tunnel.host.service("awg0").has_value());
        // The engine count may reach zero a little after disconnect() completes, so it is polled,
        // whereas state and service are checked at once.
        QVERIFY(spinUntil([&] { return f->tunnel.runningEngines() == 0; }));
    }

    // "failure" is compared with the whole error text, so the second row also fixes the wording
    // and the order of the listed transports.
    void refusalsComeBeforeAnyEngineIsTouched_data() {
        QTest::addColumn<bool>("withSubscription");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no subscription") << false << "NoSubscriptionException";
        QTest::newRow("transport missing on an xray server")
            << true << "Server X1 does not support tcp (has: ws, grpc)";
    }
    // Both rows use a server that lacks the preferred tcp. The row without a subscription
    // therefore breaks two rules at once, and expecting NoSubscriptionException there shows that
    // the subscription is checked first.
    void refusalsComeBeforeAnyEngineIsTouched() {
        QFETCH(bool, withSubscription);
        QFETCH(QString, failure);
        // Removed before signedIn(), so that the session loads an account that already has no
        // subscription.
        if (!withSubscription) {
            f->bed.backend.account(f->account)->subscription.reset();
        }
        const qint64 serverId = f->addServer("X1", "xray", {"ws", "grpc"});
        f->scope->transportPrefProvider().set(QString("tcp"));
        QVERIFY(f->signedIn());
        const ServerDto server = f->server(serverId);
        // Sign-in and the server lookup are done by now. With both logs emptied, whatever appears
        // in them afterwards comes from the connect attempt alone.
        f->tunnel.host.clearLog();
        f->bed.backend.clearRequests();

        const std::exception_ptr error =
            runTask(connectToServer(f->scope->connectContext(), server)).error;

        QCOMPARE(errorText(error), failure);
        QVERIFY(f->tunnel.host.invocations().isEmpty());
        QVERIFY(f->deviceRequests().isEmpty());
        QCOMPARE(VpnService::instance().state(), VpnState::disconnected);
    }

    // The transport rule and the preference concern Xray servers only: another kind of server
    // connects whatever transports it lists.
    void transportPreferenceReachesOnlyXrayDevices_data() {
        // "sent" says whether the request that creates the device carries transport_pref. An empty
        // preference stands for the automatic choice.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("transports");
        QTest::addColumn<QString>("preference");
        QTest::addColumn<bool>("sent");
        QTest::newRow("stelm ignores tcp") << "stelm" << QStringList{"tcp", "ws"} << "tcp" << false;
        QTest::newRow("stelm without tcp still connects")
            << "stelm" << QStringList{"ws"} << "tcp" << false;
        QTest::newRow("xray with tcp") << "xray" << QStringList{"tcp", "ws"} << "tcp" << true;
        QTest::newRow("xray, automatic") << "xray" << QStringList{"tcp", "ws"} << "" << false;
    }
    void transportPreferenceReachesOnlyXrayDevices() {
        QFETCH(QString, type);
        QFETCH(QStringList, transports);
        QFETCH(QString, preference);
        QFETCH(bool, sent);
        const qint64 serverId = f->addServer("T1", type, transports);
        f->scope->transportPrefProvider().setValueText(preference);
        QVERIFY(f->signedIn());

        QCOMPARE(f->connect(serverId), std::exception_ptr());

        // The account has no device yet, so connecting creates one, and the body of that POST
        // shows what the backend was told.
        const nlohmann::json body = f->bed.backend.requestsTo("/devices", "POST").value(0).json();
        // Tests for the key itself: without a preference to send, the field must be left out, not
        // sent empty. Its value is compared only when it is expected.
        QCOMPARE(body.contains("transport_pref"), sent);
        if (sent) {
            QCOMPARE(body["transport_pref"], preference.toStdString());
        }
    }

    // A tunnel already up goes before the backend is asked anything: even a connect that the
    // backend then refuses leaves no earlier tunnel behind.
    void theEnginesStopBeforeTheBackendIsAsked() {
        const qint64 serverId = f->addServer("S1", "stelm");
        QVERIFY(f->signedIn());
        QCOMPARE(f->connect(serverId), std::exception_ptr());
        QVERIFY(spinUntil([&] { return f->tunnel.runningEngines() == 1; }));
        // The first connect leaves its own command lines in the log. Clearing them makes the
        // taskkill found below evidence of what the second connect did.
        f->tunnel.host.clearLog();
        // The device list is the first device request of a connect, so refusing GET makes the
        // attempt fail as early as the backend can. The engine must be gone all the same.
        f->bed.backend.scriptFault("/devices",
                                   Fault::answer(403, {{"detail", "forbidden"}}).on("GET"));

        const std::exception_ptr error = f->connect(serverId);

        QVERIFY2(errorText(error).contains("403"), qPrintable(errorText(error)));
        QVERIFY(spinUntil([&] { return f->tunnel.runningEngines() == 0; }));
        QVERIFY(f->tunnel.host.commandLines().contains("taskkill /F /IM stelm.exe"));
    }

    // Two devices already belong to this server, and the one added first is expected to be taken.
    // It holds "ws" while the preference is "tcp", so reuse needs an update but no new device.
    void anExistingDeviceIsReusedAndItsTransportUpdated() {
        const qint64 serverId = f->addServer("R1", "xray", {"tcp", "ws"});
        const qint64 first = f->bed.backend.addDevice({.accountId = f->account,
                                                       .installId = "a",
                                                       .name = "PC-1",
                                                       .serverId = serverId,
                                                       .transportPref = QString("ws")});
        f->bed.backend.addDevice(
            {.accountId = f->account, .installId = "b", .name = "PC-2", .serverId = serverId});
        f->scope->transportPrefProvider().set(QString("tcp"));
        QVERIFY(f->signedIn());

        QCOMPARE(f->connect(serverId), std::exception_ptr());

        const QString path = QString("/devices/%1").arg(first);
        // The update has to come before the configuration is read, otherwise the configuration
        // would still describe the old transport. The absence of a POST shows that no third device
        // was made.
        QCOMPARE(f->deviceCalls(), QStringList({"GET /devices", "PATCH " + path + "/transport",
                                                "GET " + path + "/config"}));
        QCOMPARE(VpnService::instance().currentConfig()->device_id, first);
    }

    // The counterpart of the previous test: stored transport and preference are both "tcp", so the
    // PATCH would change nothing and must not be sent.
    void aDeviceWithTheWantedTransportIsNotUpdated() {
        const qint64 serverId = f->addServer("R1", "xray", {"tcp"});
        f->bed.backend.addDevice({.accountId = f->account,
                                  .installId = "a",
                                  .serverId = serverId,
                                  .transportPref = QString("tcp")});
        f->scope->transportPrefProvider().set(QString("tcp"));
        QVERIFY(f->signedIn());

        QCOMPARE(f->connect(serverId), std::exception_ptr());
        // The trailing slash leaves out "GET /devices". The one call that remains is the read of
        // the configuration.
        QCOMPARE(f->deviceCalls().filter("/devices/").size(), 1);
        QVERIFY(f->deviceCalls().filter("PATCH").isEmpty());
    }

    // An empty "failure" means that a plain HttpRequestError with the scripted status is expected.
    // The rows each depart from the recognised form in one way: the detail is text, the error code
    // differs, the detail wrapper is missing, or the right body comes under 403 or 400.
    void deviceLimitIsRecognisedOnlyInItsExactForm_data() {
        const QByteArray limitBody(
            "{\"detail\":{\"error\":\"device_limit_reached\",\"limit\":1,\"devices\":[]}}");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("device limit") << 409 << limitBody << "DeviceLimitException";
        QTest::newRow("detail is text")
            << 409 << QByteArray("{\"detail\":\"device_limit_reached\"}") << "";
        QTest::newRow("another error")
            << 409 << QByteArray("{\"detail\":{\"error\":\"server_full\"}}") << "";
        QTest::newRow("no detail")
            << 409 << QByteArray("{\"error\":\"device_limit_reached\"}") << "";
        QTest::newRow("the body under 403") << 403 << limitBody << "";
        QTest::newRow("the body under 400") << 400 << limitBody << "";
    }
    void deviceLimitIsRecognisedOnlyInItsExactForm() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        const qint64 serverId = f->addServer("L1", "stelm");
        // Limited to POST, so the device list is still answered and the flow gets as far as
        // creating a device.
        f->bed.backend.scriptFault("/devices",
                                   Fault::raw(status, "application/json", body).on("POST"));
        QVERIFY(f->signedIn());

        const auto outcome =
            runTask(connectToServer(f->scope->connectContext(), f->server(serverId)));

        // Must come before the rethrow: std::rethrow_exception with a null pointer is undefined
        // behaviour, so an unexpected success has to end the test here.
        QVERIFY(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const DeviceLimitException& limit) {
            QCOMPARE(failure, QString("DeviceLimitException"));
            // The exception carries the object under "detail", with limit and devices, not the
            // whole response body.
            QCOMPARE(limit.detail(), nlohmann::json::parse(body.toStdString())["detail"]);
        } catch (const HttpRequestError& error) {
            QVERIFY2(failure.isEmpty(), error.what());
            QCOMPARE(error.statusCode(), status);
        }
        QCOMPARE(VpnService::instance().state(), VpnState::disconnected);
    }

    // The site list is set before connecting because the routes are written into the configuration
    // during the connect.
    void splitSitesRewriteTheAmneziaWgRoutes() {
        const qint64 serverId = f->addServer("W1", "awg");
        SplitNotifier& split = f->scope->splitProvider();
        split.setSiteMode(SplitMode::includeOnly);
        split.addSite("127.0.0.5");
        QVERIFY(f->signedIn());

        QCOMPARE(f->connect(serverId), std::exception_ptr());

        const QString wgQuick = VpnService::instance().currentConfig()->wg_quick;
        // The closing newline makes the check strict: the site must be the sole route on its line,
        // so a default route left beside it would fail. The second check makes sure the rewritten
        // text, not just the configuration in memory, reached the tunnel service.
        QVERIFY2(wgQuick.contains("AllowedIPs = 127.0.0.5/32\n"), qPrintable(wgQuick));
        QVERIFY(f->tunnel.host.service("awg0")->value("text").toString().contains(
            "AllowedIPs = 127.0.0.5/32"));
    }

    // How the backend is out of reach (or refuses) when the user connects.
    void failBackend(const QString& how) {
        // The texts must match the "how" column of the rows exactly; an unknown one matches no
        // branch and leaves the backend working. The faults set here are not limited to one use,
        // in contrast to the tests that add once().
        BackendStandIn& backend = f->bed.backend;
        if (how == "connection refused") {
            QVERIFY(backend.setBlock(BackendStandIn::Block::refused));
        } else if (how == "TLS reset") {
            QVERIFY(backend.setBlock(BackendStandIn::Block::tlsReset));
        } else if (how == "502 on the device list") {
            backend.scriptFault("/devices", Fault::html(502, "<html>Bad gateway</html>"));
        } else if (how == "dropped configuration") {
            // deviceId() itself asks the backend, and it does so before the fault is set. This
            // branch therefore needs an earlier connect that created a device.
            backend.scriptFault(QString("/devices/%1/config").arg(deviceId()), Fault::dropped());
        } else if (how == "403") {
            backend.scriptFault("/devices", Fault::answer(403, {{"detail", "forbidden"}}));
        } else if (how == "451 block page") {
            backend.scriptFault("/devices", Fault::html(451, "<html>Blocked by order</html>"));
        } else if (how == "404 on the configuration") {
            backend.scriptFault(QString("/devices/%1/config").arg(deviceId()),
                                Fault::answer(404, {{"detail", "not found"}}));
        }
    }
    // Takes the first device of the account, so there must be one. Although it stands among the
    // slots, Qt Test does not run it as a test, because it returns a value; failBackend is passed
    // over because it takes a parameter.
    qint64 deviceId() { return awaitTask(f->scope->apiClientProvider()->devices()).first().id; }

    // The dividing line is whether the answer can be taken as the backend's own decision. Broken
    // connections, a 5xx and a 451 page lead to the saved configuration; 403 and 404 are decisions
    // about the account or device, and the error stands.
    void aBackendOutOfReachConnectsWithTheSavedConfiguration_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("fromSaved");
        QTest::newRow("connection refused") << "connection refused" << true;
        QTest::newRow("TLS reset") << "TLS reset" << true;
        QTest::newRow("5xx") << "502 on the device list" << true;
        QTest::newRow("dropped") << "dropped configuration" << true;
        QTest::newRow("a censor's block page") << "451 block page" << true;
        QTest::newRow("403: never") << "403" << false;
        QTest::newRow("404: never") << "404 on the configuration" << false;
    }
    void aBackendOutOfReachConnectsWithTheSavedConfiguration() {
        QFETCH(QString, how);
        QFETCH(bool, fromSaved);
        const qint64 serverId = f->addServer("S1", "stelm");
        QVERIFY(f->signedIn());
        // Fetched while the backend still answers; under the blocked rows a lookup after
        // failBackend() would not get through.
        const ServerDto server = f->server(serverId);
        QCOMPARE(f->connect(serverId), std::exception_ptr());
        const TunnelConfigDto fetched = *VpnService::instance().currentConfig();
        awaitTask(VpnService::instance().disconnect());
        failBackend(how);
        // Created after the first, ordinary connect, so its count covers just the attempt made
        // against the failing backend.
        QSignalSpy fallbacks(f->scope.get(), &AppScope::connectingFromSaved);

        const std::exception_ptr error =
            runTask(connectToServer(f->scope->connectContext(), server)).error;

        QCOMPARE(fallbacks.count(), fromSaved ? 1 : 0);
        if (fromSaved) {
            QCOMPARE(error, std::exception_ptr());
            QCOMPARE(VpnService::instance().state(), VpnState::connected);
            // Compares the whole configuration, which proves that the tunnel runs on what the
            // earlier connect fetched.
            QVERIFY(VpnService::instance().currentConfig() == fetched);
        } else {
            // The row texts that are expected to fail begin with their status, so "404 on the
            // configuration" gives "404", which must occur in the error.
            QVERIFY2(errorText(error).contains(how.left(3)), qPrintable(errorText(error)));
            QVERIFY(!f->tunnel.runningEngines());
        }
    }

    // Uses the same 502 that leads to a fallback elsewhere. The one difference is that no connect
    // came before, so nothing is saved and the backend's own error has to reach the caller.
    void withoutASavedConfigurationTheFailureStands() {
        const qint64 serverId = f->addServer("S1", "stelm");
        QVERIFY(f->signedIn());
        const ServerDto server = f->server(serverId);
        failBackend("502 on the device list");
        QSignalSpy fallbacks(f->scope.get(), &AppScope::connectingFromSaved);
        const std::exception_ptr error =
            runTask(connectToServer(f->scope->connectContext(), server)).error;
        QVERIFY2(errorText(error).contains("502"), qPrintable(errorText(error)));
        QCOMPARE(fallbacks.count(), 0);
        QVERIFY(!f->tunnel.runningEngines());
    }

    // Through the tunnel the backend answers again: its configuration is saved for the next
    // connect, and the running tunnel keeps the one it started with.
    void theTunnelBringsAFreshConfigurationForNextTime() {
        const qint64 serverId = f->addServer("S1", "stelm");
        QVERIFY(f->signedIn());
        const ServerDto server = f->server(serverId);
        QCOMPARE(f->connect(serverId), std::exception_ptr());
        const TunnelConfigDto fetched = *VpnService::instance().currentConfig();
        TunnelConfigDto older = fetched;
        // The changed port, 8443 instead of 443, is what tells the saved configuration from the
        // one the backend would give. Without a difference the comparisons below could not show
        // which of them is in use.
        older.server_endpoint = "127.0.0.88:8443";
        f->scope->savedConnectionsProvider().saveConfig(serverId, older);
        // Used up by the first device list request, the one made by the connect. The later refetch
        // then finds the backend answering.
        f->bed.backend.scriptFault("/devices", Fault::html(502, "<html>down</html>").once());
        f->bed.backend.clearRequests();

        QCOMPARE(runTask(connectToServer(f->scope->connectContext(), server)).error,
                 std::exception_ptr());
        QVERIFY(VpnService::instance().currentConfig() == older);
        // The refetch goes on after the connect has returned, so the saved entry changes from
        // older to fetched at some later turn of the event loop.
        QVERIFY(spinUntil(
            [&] { return f->scope->savedConnectionsProvider().config(serverId) == fetched; }));
        QVERIFY(VpnService::instance().currentConfig() == older);
        // Requests were cleared before the connect, so this is the refetch's own look at the
        // account, made once.
        QCOMPARE(f->bed.backend.requestsTo("/me").size(), 1);
    }

    // «Авто» with the backend answering 502: the fastest server has nothing saved, the other
    // one has, and that one comes up from its saved configuration.
    void autoGoesToAServerWithASavedConfiguration() {
        const qint64 fast = f->addServer("S1", "stelm");
        const qint64 saved = f->addServer("S2", "stelm");
        QVERIFY(f->signedIn());
        QCOMPARE(f->connect(saved), std::exception_ptr());
        awaitTask(VpnService::instance().disconnect());
        const QList<ServerDto> servers = {f->server(fast), f->server(saved)};
        // By ping alone the first server would win, 10 against 90. Choosing the other one can thus
        // be explained only by its saved configuration.
        f->scope->pingProvider().setState({{{fast, 10}, {saved, 90}}, /*busy=*/false});
        failBackend("502 on the device list");
        QSignalSpy fallbacks(f->scope.get(), &AppScope::connectingFromSaved);

        const TaskOutcome<AutoChoice> outcome = runTask(
            connectToAutoServer(f->scope->connectContext(), servers, f->scope->autoChooser()));
        QCOMPARE(outcome.error, std::exception_ptr());
        // The same choice is checked in three places: the returned outcome, the configuration in
        // use and the pick stored in the scope.
        QCOMPARE(outcome.value->server->id, saved);
        QCOMPARE(outcome.value->rule, AutoRule::savedConfiguration);
        QCOMPARE(VpnService::instance().currentConfig()->server_id, saved);
        QCOMPARE(fallbacks.count(), 1);
        QVERIFY(f->scope->autoPickProvider().value() ==
                (AutoPick{saved, AutoRule::savedConfiguration}));
    }

    // The saved configuration stands in only while it can serve: not past the saved
    // subscription's end, not for an Xray server with another transport than the preferred.
    void aSavedConfigurationServesOnlyWhatStillHolds_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("subscription ended") << "ended";
        QTest::newRow("another transport preferred") << "transport";
    }
    void aSavedConfigurationServesOnlyWhatStillHolds() {
        QFETCH(QString, change);
        const qint64 serverId = f->addServer("X1", "xray", {"tcp", "xhttp"});
        QVERIFY(f->signedIn());
        QCOMPARE(f->connect(serverId), std::exception_ptr());
        awaitTask(VpnService::instance().disconnect());
        // Both branches spoil a configuration that was good when it was saved, one through the
        // account and the other through the preference.
        if (change == "ended") {
            // The next start finds the backend out of reach and the saved account's
            // subscription over.
            Me me = *f->scope->sessionProvider().state().me;
            me.subscription->ends_at = QDateTime::currentDateTimeUtc().addDays(-1);
            f->scope->savedConnectionsProvider().saveAccount(me);
            // With /me failing, the bootstrap of the rebuilt scope has to fall back on the account
            // saved just above, whose subscription ended a day ago. showingSaved() confirms that
            // it did; otherwise the test would run on the live, valid subscription.
            f->bed.backend.scriptFault("/me", Fault::html(502, "<html>down</html>"));
            f->build();
            QVERIFY(f->signedIn());
            QVERIFY(f->scope->sessionProvider().showingSaved());
        } else {
            // Set after the connect, so the saved configuration was obtained without this
            // preference.
            f->scope->transportPrefProvider().set(QString("xhttp"));
        }
        failBackend("502 on the device list");
        QSignalSpy fallbacks(f->scope.get(), &AppScope::connectingFromSaved);
        const std::exception_ptr error = f->connect(serverId);
        QVERIFY(error);
        // The expected error is the backend's 502 in both rows. Even an ended subscription in the
        // saved account does not become a refusal by the flow: the backend is still asked, and its
        // failure is what the user gets.
        QVERIFY2(errorText(error).contains("502"), qPrintable(errorText(error)));
        QCOMPARE(fallbacks.count(), 0);
        QVERIFY(!f->tunnel.runningEngines());
    }

    void aServerThatLeftTheListTakesItsConfigurationAlong() {
        const qint64 staying = f->addServer("S1", "stelm");
        const qint64 leaving = f->addServer("S2", "stelm");
        QVERIFY(f->signedIn());
        QCOMPARE(f->connect(staying), std::exception_ptr());
        QCOMPARE(f->connect(leaving), std::exception_ptr());
        awaitTask(VpnService::instance().disconnect());
        SavedConnections& saved = f->scope->savedConnectionsProvider();
        // Confirms that there is something to lose, so that the missing entry at the end means
        // removal and not that it was never saved.
        QVERIFY(saved.config(leaving));
        f->bed.backend.removeServer(leaving);

        // Fetching the server list is what drops the entry. The server that is still listed keeps
        // its own.
        awaitTask(f->scope->serversFutureProvider().get());
        QVERIFY(saved.config(staying));
        QVERIFY(!saved.config(leaving));
    }

    // Through the tunnel the backend's first word is that it refuses the account: signed out
    // as at start, and the refetch asks nothing more.
    void aRefusalThroughTheTunnelSignsOut() {
        const qint64 serverId = f->addServer("S1", "stelm");
        QVERIFY(f->signedIn());
        const ServerDto server = f->server(serverId);
        QCOMPARE(f->connect(serverId), std::exception_ptr());
        BackendStandIn& backend = f->bed.backend;
        backend.scriptFault("/devices", Fault::html(502, "<html>down</html>").once());
        // The connect still succeeds with this fault in place, because the account is asked for
        // only by the refetch, once the tunnel is up.
        backend.scriptFault("/me", Fault::answer(403, {{"detail", "Account blocked"}}));
        backend.clearRequests();

        QCOMPARE(runTask(connectToServer(f->scope->connectContext(), server)).error,
                 std::exception_ptr());
        QVERIFY(spinUntil([&] { return !f->scope->sessionProvider().signedIn(); }));
        // Signing out must clear both the stored token and the saved configurations, or the next
        // start could connect for a refused account.
        QVERIFY(!f->bed.secrets->values().contains(QVApiClient::tokenKey));
        QVERIFY(!f->scope->savedConnectionsProvider().config(serverId));
        // Gives a stray refetch time to show itself. The one device request counted afterwards is
        // the connect's own, answered with 502.
        QTest::qWait(50);
        QCOMPARE(backend.requestsTo("/devices").size(), 1);
    }

    // The client closes while the refetch through the tunnel waits for the device list: the
    // refetch stops there instead of going on with the closed client's token store.
    void aRefetchThatOutlivesItsClientStops() {
        const qint64 serverId = f->addServer("S1", "stelm");
        QVERIFY(f->signedIn());
        const ServerDto server = f->server(serverId);
        QCOMPARE(f->connect(serverId), std::exception_ptr());
        // Worked out while the device list still answers, since the faults below would get in the
        // way of deviceId().
        const QString configPath = QString("/devices/%1/config").arg(deviceId());
        BackendStandIn& backend = f->bed.backend;
        backend.scriptFault("/devices", Fault::html(502, "<html>down</html>").once());
        QCOMPARE(runTask(connectToServer(f->scope->connectContext(), server)).error,
                 std::exception_ptr());
        // The refetch has only just asked for the account; its device list waits.
        backend.clearRequests();
        // Set before the event loop turns again, so the refetch cannot get its device list ahead
        // of it.
        backend.scriptFault("/devices", Fault::heldBack());
        QVERIFY(spinUntil([&] { return !backend.requestsTo("/devices").isEmpty(); }));
        f->scope.reset();
        backend.releaseHeldAnswers();
        // The device list's answer arrives and the refetch would ask for the configuration next.
        QTest::qWait(200);
        // The log was cleared after the fallback connect, so a single request for the
        // configuration here would mean that the refetch went on after its client was gone.
        QCOMPARE(backend.requestsTo(configPath).size(), 0);
    }
};

// Runs on a QCoreApplication: the event loop that the tasks and spinUntil rely on is there, with
// no need for a display.
QTEST_GUILESS_MAIN(TstConnectFlowE2e)
#include "tst_connect_flow_e2e.moc"
