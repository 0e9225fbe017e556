// The automatic mode against the real VPN service over the simulated Windows host and the
// backend stand-in. Recovery attempts go through a scripted connect step, so each scenario
// decides which servers come back; the controller's waits are recorded, never waited out, and
// the health timer fires when the test says so.

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <functional>
#include <memory>

#include "api/exceptions.h"
#include "auto_mode_test_kit.h"
#include "base/state_error.h"
#include "connection/auto_mode.h"
#include "platform/debug_log.h"
#include "platform/process_runner.h"
#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "servers/auto_mode_settings.h"
#include "servers/ping.h"
#include "servers/transport_pref.h"
#include "support/backend/api_test_kit.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/vpn_test_host.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

// A connectivity-check page on loopback: answers every request with one status, accepts and
// never answers, or is not there at all. Counts the connections it got.
class CheckPage {
public:
    // In closed mode no server listens, so hits() stays 0 by design. In silent mode the connection
    // is accepted and counted but no answer is sent, so a caller's own response limit has to end
    // the wait.
    enum class Mode { answer, silent, closed };

    // The port is fixed here, so url() can be handed to a scope right after construction. Closed
    // mode returns before listen() and before the newConnection handler is attached; the other two
    // modes let the system choose a free port and read it back.
    explicit CheckPage(Mode mode, int status = 204) : _mode(mode), _status(status) {
        if (mode == Mode::closed) {
            _port = closedPort();
            return;
        }
        _server.listen(QHostAddress::LocalHost);
        _port = _server.serverPort();
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            // One newConnection signal may stand for several queued sockets, so the queue is
            // drained until nextPendingConnection() gives null. The hit is counted on accept,
            // before a byte of the request is read, which is why a silent page still reports 1.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                ++_hits;
                if (_mode == Mode::answer) {
                    // The socket is also the context object, so the handler goes away with it. The
                    // socket itself belongs to _server and lives until the page is destroyed.
                    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                     [this, socket] { answer(socket); });
                }
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(_port)); }
    quint16 port() const { return _port; }
    int hits() const { return _hits; }

private:
    // Gathers the request per socket until the blank line that ends the HTTP headers, since one
    // request may arrive over several readyRead signals. For example, "GET /generate_204 HT" alone
    // returns early; the answer goes out once the rest, ending in "\r\n\r\n", has been added.
    void answer(QTcpSocket* socket) {
        _received[socket] += socket->readAll();
        if (!_received[socket].contains("\r\n\r\n")) {
            return;
        }
        // A 204 response carries no body, so its Content-Length is 0; the other statuses send the
        // ten bytes of "check page". The length must match the body or the client would wait for
        // more or cut it short.
        const QByteArray body = _status == 204 ? QByteArray() : QByteArray("check page");
        socket->write("HTTP/1.1 " + QByteArray::number(_status) + " Status\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // disconnectFromHost() closes only after the pending bytes are written. Aborting here
        // could lose the answer.
        socket->disconnectFromHost();
    }

    Mode _mode;
    int _status;
    QTcpServer _server;
    quint16 _port = 0;
    int _hits = 0;
    QHash<QTcpSocket*, QByteArray> _received;
};

// A loopback listener that only counts the connections it accepts.
class Listener {
public:
    Listener() {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                ++_hits;
                // The connection itself is all that is counted, so the socket is dropped on the
                // next turn of the event loop with nothing read or sent.
                socket->deleteLater();
            }
        });
    }
    // QTcpServer reports port 0 once it stops listening, so callers must read the port before
    // close() if they want to probe it or reopen it later.
    quint16 port() const { return _server.serverPort(); }
    int hits() const { return _hits; }
    void close() { _server.close(); }
    // Listens again on a port noted earlier, so an endpoint already handed to a scope starts to
    // answer. Gives false if the port can't be taken; the hit count carries on from before.
    bool reopen(quint16 port) { return _server.listen(QHostAddress::LocalHost, port); }

private:
    QTcpServer _server;
    int _hits = 0;
};

// One catalogue entry. The transports list stays empty for "awg" servers and names what an "xray"
// server offers, which decides whether it qualifies under a transport preference.
struct ServerSeed {
    QString code;
    QString city;
    QString type;
    QStringList transports;
};

// The catalogue every scenario starts from, in the backend's order.
const QList<ServerSeed> kServers = {
    {"de-fra-1", "Франкфурт", "awg", {}},
    {"nl-ams-1", "Амстердам", "awg", {}},
    {"fi-hel-1", "Хельсинки", "awg", {}},
    {"us-nyc-1", "Нью-Йорк", "xray", {"xhttp"}},
    {"se-sto-1", "Стокгольм", "xray", {"tcp", "xhttp"}},
};

// Declared ahead because the Fixture constructor hands scriptedConnect to the controller, while
// the body of scriptedConnect needs the complete Fixture.
struct Fixture;
// The server is taken by value so the coroutine keeps its own copy while suspended. The fixture is
// a bare pointer and has to outlive each attempt.
QCoro::Task<> scriptedConnect(Fixture* f, ServerDto server);

// Wires one scenario together: simulated host, test backend with a signed-in account, scope and
// controller. The controller's output lands in two lists, events for waits and connection
// attempts, statuses for what it published, and tests take and compare them step by step.
struct Fixture {
    explicit Fixture(std::function<void(SettingsStore&)> seedSettings = {},
                     std::optional<PublicEndpoints> endpoints = {}) {
        // Leaving early keeps ready false and scope and controller null, so a test must check
        // ready before it touches either. The destructor copes with both being null.
        if (!box.valid || !bed.start()) {
            return;
        }
        for (const ServerSeed& seed : kServers) {
            backend::Server server;
            server.code = seed.code;
            server.city = seed.city;
            server.country = "—";
            server.type = seed.type;
            server.availableTransports = seed.transports;
            // Each server gets an address where nothing listens, so a real ping can't succeed by
            // chance. Latencies come from pingResults() instead.
            server.endpoint = QStringLiteral("127.0.0.1:%1").arg(closedPort());
            ids[seed.code] = bed.backend.addServer(server);
        }
        backend::Account account;
        account.email = "ann@example.com";
        account.subscription = backend::Subscription{};
        bed.signIn(bed.backend.addAccount(account));

        // Settings are seeded before the scope exists, so whatever reads them later, at
        // construction or on first use, finds the values of the scenario.
        if (seedSettings) {
            seedSettings(*settings);
        }
        AppScopeOverrides overrides = bed.scopeOverrides();
        overrides.settingsStore = settings;
        overrides.systemInfo = box.system;
        overrides.processRunner = box.runner;
        overrides.sleeper = sleeper;
        overrides.timers = timers;
        overrides.pingOptions = PingOptions{500ms, closedPort()};
        // Unless a test passes its own endpoints, every target of the connectivity probe is a
        // closed port. Firing the health timer then yields a failed probe, which the health
        // scenarios build on.
        overrides.publicEndpoints = endpoints.value_or(unreachableEndpoints());
        scope = std::make_unique<AppScope>(overrides);

        // Connected before the controller is created, so no status it publishes is missed. The
        // first status of a run starts with "переподключаемся", unlike those for single attempts
        // («попытка…», «повтор…») and failover («переключаемся…»), so runsBegun goes up once per
        // run.
        QObject::connect(&scope->autoModeStatusProvider(), &AutoModeStatusNotifier::changed,
                         scope.get(), [this] {
                             const AutoModeStatus& status = scope->autoModeStatusProvider().state();
                             statuses.append(describe(status));
                             if (status.message && status.message->startsWith("переподключаемся")) {
                                 ++runsBegun;
                             }
                         });
        // Waits go into the same list as the attempts logged by scriptedConnect, so a test can
        // check how the two interleave, for example "sleep 800" before the first "connect".
        QObject::connect(&sleeper->signals(), &SleeperSignals::slept, scope.get(),
                         [this](qint64 ms) { events.append(QStringLiteral("sleep %1").arg(ms)); });

        // The third argument replaces the real connection step: the ConnectContext is ignored and
        // the outcome comes from scriptedConnect. Recovery thus exercises its choices and waits
        // without bringing up tunnels.
        controller = std::make_unique<AutoModeController>(
            scope->autoModeContext(), HealthProbeOptions{},
            [this](ConnectContext, ServerDto server) {
                return scriptedConnect(this, std::move(server));
            });
        controller->start();
        ready = true;
    }

    // Both are torn down in the body, controller first because it was built from the scope's
    // context. Left to member order, events, statuses and outcome, declared later, would be
    // destroyed before the controller and scope whose callbacks use them.
    ~Fixture() {
        controller.reset();
        scope.reset();
    }

    // Static so that a test can take the set, change one field and pass it to the constructor, as
    // the scenario with the reopened resolver does with internetProbePort.
    static PublicEndpoints unreachableEndpoints() {
        PublicEndpoints endpoints;
        endpoints.internetProbeHost = "127.0.0.1";
        endpoints.internetProbePort = closedPort();
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(closedPort()));
        endpoints.connectivityCheckUrls = {nowhere, nowhere};
        return endpoints;
    }

    // Looks a server up through the scope's own list, loading it if need be, so the result has the
    // id the backend assigned. Gives nullopt for a code that isn't in the list.
    std::optional<ServerDto> server(const QString& code) {
        for (const ServerDto& s : awaitTask(scope->serversFutureProvider().get())) {
            if (s.code == code) {
                return s;
            }
        }
        return std::nullopt;
    }

    // Brings the real service up on an AmneziaWG tunnel of `code` and lets the controller see it.
    bool connectedTo(const QString& code) {
        awaitTask(scope->serversFutureProvider().get());  // the status names the server
        TunnelConfigDto config;
        config.kind = "awg";
        config.server_id = ids.value(code);
        config.server_endpoint = "127.0.0.1:51820";
        config.wg_quick = "[Interface]\nAddress = 10.8.0.2/32\n";
        // The config goes straight to the service and not through scriptedConnect, so this leaves
        // no "connect" entry in events.
        if (runTask(VpnService::instance().connect(config)).error) {
            return false;
        }
        // The state reaches the controller through the event loop, so this waits for the status.
        // endsWith on the list compares its whole last entry: "monitoring @de-fra-1" must be the
        // newest status and carry no message.
        return spinUntil([&] { return statuses.endsWith("monitoring @" + code); });
    }

    // The tunnel drops without the user (the service reports it down); waits for the recovery
    // run this starts to end.
    bool dropTunnel() {
        // recovering() is still false before the run has begun, so waiting on that alone could
        // return at once. Requiring a higher runsBegun first makes sure a new run started and then
        // ended.
        const int before = runsBegun;
        awaitTask(VpnService::instance().disconnect());
        return spinUntil([&] { return runsBegun > before && !controller->recovering(); });
    }

    // Results are given by code for readability and stored by backend id. An empty map clears the
    // measurements, so candidates fall back to list order.
    void pingResults(std::map<QString, Latency> byCode) {
        PingState state;
        for (const auto& [code, latency] : byCode) {
            state.results[ids.value(code)] = latency;
        }
        // A run "in progress" keeps these results through the recovery's own probe request.
        state.busy = true;
        scope->pingProvider().setState(state);
    }

    // Returns what was gathered and leaves the list empty, so the next check covers only what
    // happens from here on.
    QStringList takeEvents() { return std::exchange(events, {}); }
    QStringList takeStatuses() { return std::exchange(statuses, {}); }

    DebugLogCapture log;
    // The simulated host with the one VPN service over it (its own sleeper for the engines'
    // pauses, so the controller's waits stand alone).
    VpnTestHost box;
    ApiTestBed bed;
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    // With holdConnects set, each connection attempt waits here until released.
    std::shared_ptr<RecordingSleeper> connectHold = std::make_shared<RecordingSleeper>();
    bool holdConnects = false;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<AutoModeController> controller;
    QMap<QString, qint64> ids;
    bool ready = false;

    // What each connection attempt of a recovery does; by default the server is unreachable.
    std::function<std::exception_ptr(const ServerDto&)> outcome = [](const ServerDto&) {
        // The text turns up in the controller's log as "Bad state: нет связи". An outcome that
        // returns a null exception_ptr makes the attempt succeed.
        return std::make_exception_ptr(StateError("нет связи"));
    };
    QStringList events;    // "connect {code}" and "sleep {ms}", in order
    QStringList statuses;  // every published status
    int runsBegun = 0;
};

// Plays one connection attempt. It is logged before any hold, so a test sees the attempt while it
// is still waiting, and the outcome is asked for after the hold, so a test may still change it
// meanwhile.
QCoro::Task<> scriptedConnect(Fixture* f, ServerDto server) {
    f->events.append("connect " + server.code);
    if (f->holdConnects) {
        // The hold is set before sleep(), which turns a wait of 0 ms into one that lasts until
        // release(). This sleeper is separate from the controller's, so the pause adds no "sleep
        // 0" to events.
        f->connectHold->setHold(true);
        co_await f->connectHold->sleep(0ms);
    }
    if (std::exception_ptr failure = f->outcome(server)) {
        std::rethrow_exception(failure);
    }
    co_return;
}

}  // namespace

// Each scenario builds its own Fixture, but the tunnel is driven through the one
// VpnService::instance(), which both the fixture's controller and a second controller in the same
// test follow. Methods ending in _data supply the rows for the test of the same name.
class TestAutoMode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wgGatewayOf_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("gateway");  // empty: none
        QTest::newRow("host address with prefix") << "10.8.0.5/32"
                                                  << "10.8.0.1";
        QTest::newRow("without prefix") << "10.8.0.5"
                                        << "10.8.0.1";
        QTest::newRow("three parts") << "10.8.0/24"
                                     << "";
        QTest::newRow("five parts") << "10.8.0.5.7/32"
                                    << "";
        QTest::newRow("ipv6") << "fd00::2/128"
                              << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void wgGatewayOf() {
        QFETCH(QString, address);
        QFETCH(QString, gateway);
        QCOMPARE(AutoModeController::wgGatewayOf(address).value_or(QString()), gateway);
    }

    // In the tie row, nl-ams-1 and se-sto-1 both have 45 ms and nl-ams-1 wins because it stands
    // earlier in kServers. In the last row us-nyc-1 offers only "xhttp", so the "tcp" preference
    // drops it despite its 1 ms, while the awg servers, which have no transports, stay in.
    void candidatesOrder_data() {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QStringList>("latencies");  // "code=ms", "code=" for unreachable
        QTest::addColumn<QStringList>("order");
        QTest::newRow("measured first, fastest first, unmeasured in list order")
            << "" << QStringList{"fi-hel-1=40", "nl-ams-1=90"}
            << QStringList{"fi-hel-1", "nl-ams-1", "de-fra-1", "us-nyc-1", "se-sto-1"};
        QTest::newRow("equal latencies keep list order")
            << "" << QStringList{"se-sto-1=45", "nl-ams-1=45", "de-fra-1=70"}
            << QStringList{"nl-ams-1", "se-sto-1", "de-fra-1", "fi-hel-1", "us-nyc-1"};
        QTest::newRow("unreachable counts as unmeasured")
            << "" << QStringList{"de-fra-1=", "fi-hel-1=", "us-nyc-1=5"}
            << QStringList{"us-nyc-1", "de-fra-1", "nl-ams-1", "fi-hel-1", "se-sto-1"};
        QTest::newRow("xray without the preferred transport never qualifies")
            << "tcp" << QStringList{"us-nyc-1=1", "se-sto-1=2"}
            << QStringList{"se-sto-1", "de-fra-1", "nl-ams-1", "fi-hel-1"};
    }
    // Rebuilds the full ranking from a method that gives one pick at a time: ask, note the code,
    // remove that server, ask again until nothing is left.
    void candidatesOrder() {
        QFETCH(QString, preference);
        QFETCH(QStringList, latencies);
        QFETCH(QStringList, order);
        Fixture f;
        QVERIFY(f.ready);
        if (!preference.isEmpty()) {
            QVERIFY(f.scope->transportPrefProvider().set(preference));
        }
        std::map<QString, Latency> results;
        for (const QString& entry : latencies) {
            // "fi-hel-1=40" splits into the code and 40 ms. "de-fra-1=" leaves an empty part,
            // stored as an empty Latency, which stands for a server that was pinged and didn't
            // answer.
            const QString ms = entry.section('=', 1);
            results[entry.section('=', 0, 0)] = ms.isEmpty() ? Latency() : Latency(ms.toInt());
        }
        f.pingResults(results);

        // Nothing tried yet: taking each pick out of the list gives the whole order.
        QList<ServerDto> servers = awaitTask(f.scope->serversFutureProvider().get());
        QStringList picked;
        // The pick must be removed by id before the next round; pickNextCandidate would otherwise
        // return the same server again and the loop would not end.
        while (const std::optional<ServerDto> next = f.controller->pickNextCandidate(servers)) {
            picked.append(next->code);
            servers.removeIf([&](const ServerDto& s) { return s.id == next->id; });
        }
        QCOMPARE(picked, order);
    }

    // With a server selected, recovery stays with it: three attempts, a first pause of 800 ms and
    // then 2000 ms times the attempt number, so 2000, 4000 and 6000. The last pause comes even
    // though no attempt follows it.
    void pinnedServerThatNeverComesBack() {
        Fixture f;
        QVERIFY(f.ready);
        f.scope->selectedServerProvider().set(f.server("nl-ams-1"));
        // No tunnel is ever up in this scenario. The manual connect arms the controller and
        // publishes the leading "idle", and the service's disconnected state is then enough to
        // start a run.
        f.controller->noteManualConnect();

        QVERIFY(f.dropTunnel());

        QCOMPARE(f.takeEvents(),
                 (QStringList{"sleep 800", "connect nl-ams-1", "sleep 2000", "connect nl-ams-1",
                              "sleep 4000", "connect nl-ams-1", "sleep 6000"}));
        QCOMPARE(f.takeStatuses(),
                 (QStringList{"idle", "reconnecting «переподключаемся (tunnel disconnected)»",
                              "reconnecting «попытка 1 из 3» @nl-ams-1",
                              "reconnecting «попытка 2 из 3» @nl-ams-1",
                              "reconnecting «попытка 3 из 3» @nl-ams-1",
                              "exhausted «не удалось переподключиться» @nl-ams-1"}));
        // filter() with a string matches plain text, so the brackets in "[auto]" are literal and
        // not a character class as they would be in a regular expression.
        QCOMPARE(f.log.lines().filter("[auto]"),
                 (QStringList{"[auto] pinned retry 1 failed: Bad state: нет связи",
                              "[auto] pinned retry 2 failed: Bad state: нет связи",
                              "[auto] pinned retry 3 failed: Bad state: нет связи"}));
    }

    // The expected last status is still the "reconnecting" one of the failed attempt: no
    // "exhausted" follows. The rows cover both exceptions on both paths, with a selected server
    // and without.
    void subscriptionOrDeviceLimitStopsQuietly_data() {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("deviceLimit");
        QTest::addColumn<QString>("lastStatus");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("pinned, no subscription")
            << true << false << "reconnecting «попытка 1 из 3» @de-fra-1"
            << "[auto] pinned retry 1 failed: NoSubscriptionException";
        QTest::newRow("pinned, device limit")
            << true << true << "reconnecting «попытка 1 из 3» @de-fra-1"
            << "[auto] pinned retry 1 failed: DeviceLimitException";
        QTest::newRow("same server, no subscription")
            << false << false << "reconnecting «повтор подключения» @de-fra-1"
            << "[auto] same-server retry failed: NoSubscriptionException";
        QTest::newRow("same server, device limit")
            << false << true << "reconnecting «повтор подключения» @de-fra-1"
            << "[auto] same-server retry failed: DeviceLimitException";
    }
    void subscriptionOrDeviceLimitStopsQuietly() {
        QFETCH(bool, pinned);
        QFETCH(bool, deviceLimit);
        QFETCH(QString, lastStatus);
        QFETCH(QString, logLine);
        Fixture f;
        QVERIFY(f.ready);
        // The selection decides the path: with it the run counts attempts («попытка 1 из 3»),
        // without it the run makes one same-server retry («повтор подключения») before it would
        // look elsewhere.
        if (pinned) {
            f.scope->selectedServerProvider().set(f.server("de-fra-1"));
        }
        QVERIFY(f.connectedTo("de-fra-1"));
        f.outcome = [deviceLimit](const ServerDto&) {
            return deviceLimit
                       ? std::make_exception_ptr(DeviceLimitException(nlohmann::json{{"limit", 3}}))
                       : std::make_exception_ptr(NoSubscriptionException());
        };
        f.takeEvents();

        QVERIFY(f.dropTunnel());

        // One pause and one attempt prove the stop: neither the 2000 ms back-off of a selected
        // server nor a failover attempt comes after it.
        QCOMPARE(f.takeEvents(), (QStringList{"sleep 800", "connect de-fra-1"}));
        QCOMPARE(f.statuses.last(), lastStatus);
        QCOMPARE(f.log.lines().filter("[auto]"), QStringList{logLine});
    }

    // The "tcp" preference rules out us-nyc-1. After de-fra-1 (awg) fails, se-sto-1 goes first as
    // the one xray server left, then nl-ams-1 with 90 ms and unmeasured fi-hel-1. After 30 s the
    // second sweep starts from a failed awg server, so se-sto-1 leads again, followed by de-fra-1
    // (40), nl-ams-1 (90) and fi-hel-1.
    void everyServerDownSweepsTwiceThenGivesUp() {
        Fixture f;
        QVERIFY(f.ready);
        QVERIFY(f.scope->transportPrefProvider().set(QString("tcp")));
        QVERIFY(f.connectedTo("de-fra-1"));
        f.pingResults({{"de-fra-1", 40}, {"nl-ams-1", 90}, {"se-sto-1", 90}});
        f.takeStatuses();

        QVERIFY(f.dropTunnel());

        // The server in use is retried first and then left out of the first sweep only; each
        // failure turns to the other transport kind while one is left.
        QCOMPARE(f.takeEvents(), (QStringList{"sleep 800", "connect de-fra-1", "connect se-sto-1",
                                              "connect nl-ams-1", "connect fi-hel-1", "sleep 30000",
                                              "connect se-sto-1", "connect de-fra-1",
                                              "connect nl-ams-1", "connect fi-hel-1"}));
        QCOMPARE(f.takeStatuses(),
                 (QStringList{"reconnecting «переподключаемся (tunnel disconnected)»",
                              "reconnecting «повтор подключения» @de-fra-1",
                              "failedOver «переключаемся на Стокгольм» @se-sto-1",
                              "failedOver «переключаемся на Амстердам» @nl-ams-1",
                              "failedOver «переключаемся на Хельсинки» @fi-hel-1",
                              "failedOver «переключаемся на Стокгольм» @se-sto-1",
                              "failedOver «переключаемся на Франкфурт» @de-fra-1",
                              "failedOver «переключаемся на Амстердам» @nl-ams-1",
                              "failedOver «переключаемся на Хельсинки» @fi-hel-1",
                              "exhausted «все серверы недоступны»"}));
        // One line for the same-server retry and seven for failover: three from the first sweep,
        // which leaves de-fra-1 out, and four from the second.
        QStringList expectedLog{"[auto] same-server retry failed: Bad state: нет связи"};
        for (const QString code :
             {"se-sto-1", "nl-ams-1", "fi-hel-1", "se-sto-1", "de-fra-1", "nl-ams-1", "fi-hel-1"}) {
            expectedLog.append("[auto] failover to " + code + " failed: Bad state: нет связи");
        }
        QCOMPARE(f.log.lines().filter("[auto]"), expectedLog);
        QCOMPARE(f.controller->sweeps(), 2);
        QVERIFY(f.controller->tried().isEmpty());

        // Both sweeps stay used up for the next drop: only the same-server retry is left.
        QVERIFY(f.dropTunnel());
        QCOMPARE(f.takeEvents(), (QStringList{"sleep 800", "connect de-fra-1"}));
        QCOMPARE(f.takeStatuses(),
                 (QStringList{"reconnecting «переподключаемся (tunnel disconnected)»",
                              "reconnecting «повтор подключения» @de-fra-1",
                              "exhausted «все серверы недоступны»"}));
    }

    // A manual connect during a run takes effect in two stages: "idle" is published at once, but
    // recovering() stays true until the paused run wakes up and sees it has been overtaken.
    void manualConnectDuringTheSweepPauseEndsTheRunQuietly() {
        Fixture f;
        QVERIFY(f.ready);
        QVERIFY(f.connectedTo("de-fra-1"));
        f.pingResults({});
        // The hold is switched from inside the slept signal, so it applies to the very wait being
        // announced: the 800 ms pause passes and the 30 s one between sweeps stays suspended.
        QObject::connect(&f.sleeper->signals(), &SleeperSignals::slept, f.scope.get(),
                         [&f](qint64 ms) { f.sleeper->setHold(ms == 30'000); });
        f.takeEvents();
        f.takeStatuses();

        // dropTunnel() can't be used here, as it waits for the run to end and this run is to be
        // caught in its pause.
        awaitTask(VpnService::instance().disconnect());
        QVERIFY(spinUntil([&] { return f.sleeper->waiting() == 1; }));
        // With no measurements, list order decides within each kind, and the kinds alternate after
        // each failure: de-fra-1 (awg), us-nyc-1 (xray), nl-ams-1 (awg), se-sto-1 (xray), fi-hel-1
        // (awg).
        QCOMPARE(f.takeEvents(), (QStringList{"sleep 800", "connect de-fra-1", "connect us-nyc-1",
                                              "connect nl-ams-1", "connect se-sto-1",
                                              "connect fi-hel-1", "sleep 30000"}));
        f.takeStatuses();

        f.controller->noteManualConnect();
        QCOMPARE(f.takeStatuses(), QStringList{"idle"});
        // The old run still holds the flag until its next check: a failure starts nothing.
        QVERIFY(f.controller->recovering());
        f.controller->onVpnState(VpnState::error);

        f.sleeper->release();
        QVERIFY(spinUntil([&] { return !f.controller->recovering(); }));
        // Gives the event loop time to deliver anything late, so that the empty lists below mean
        // nothing happened and not that it hasn't happened yet.
        QTest::qWait(20);
        QCOMPARE(f.takeEvents(), QStringList{});
        QCOMPARE(f.takeStatuses(), QStringList{});
    }

    // Two runs overlap here: the first is suspended in its 6000 ms pause while the second starts
    // and suspends in its first attempt. Each hangs on a sleeper of its own, so the test can
    // release them one at a time.
    void manualDisconnectEndsTheRunAndANewRunKeepsItsFlag() {
        Fixture f;
        QVERIFY(f.ready);
        f.scope->selectedServerProvider().set(f.server("nl-ams-1"));
        f.controller->noteManualConnect();
        // Hold the run in the back-off after its last attempt.
        qint64 holdAt = 6'000;
        // holdAt is captured by reference, so setting it to -1 later changes what the handler
        // does. No wait lasts -1 ms, so the second run then gets through its own 6000 ms pause.
        QObject::connect(&f.sleeper->signals(), &SleeperSignals::slept, f.scope.get(),
                         [&f, &holdAt](qint64 ms) { f.sleeper->setHold(ms == holdAt); });
        awaitTask(VpnService::instance().disconnect());
        QVERIFY(spinUntil([&] { return f.sleeper->waiting() == 1; }));

        // Unlike a manual connect, a manual disconnect clears the recovering flag at once,
        // although the first run is still suspended. That is what lets the next failure start a
        // second run before the first has left.
        f.controller->noteManualDisconnect();
        QVERIFY(!f.controller->recovering());
        QVERIFY(f.statuses.endsWith("idle"));

        // The user connects again and that tunnel fails: a new run starts at once and waits in
        // its first attempt.
        f.controller->noteManualConnect();
        f.takeEvents();
        f.takeStatuses();
        // Set before the error is reported, because the new run begins right away and its first
        // attempt has to find the hold in place.
        f.holdConnects = true;
        f.controller->onVpnState(VpnState::error);
        QVERIFY(f.controller->recovering());
        QVERIFY(spinUntil([&] { return f.connectHold->waiting() == 1; }));

        // The overtaken run ends now: it publishes nothing and leaves the new run's flag alone.
        holdAt = -1;
        f.sleeper->release();
        // Zero waiters shows that the first run has been resumed. Its remaining steps must not
        // clear the flag, which by now belongs to the second run.
        QVERIFY(spinUntil([&] { return f.sleeper->waiting() == 0; }));
        QTest::qWait(20);
        QVERIFY(f.controller->recovering());
        QCOMPARE(f.takeStatuses(), (QStringList{"reconnecting «переподключаемся (tunnel error)»",
                                                "reconnecting «попытка 1 из 3» @nl-ams-1"}));

        // The flag is cleared before the release, so attempts 2 and 3 don't stop at the hold.
        // Attempt 1 was logged before it was held, so the count at the end is 3.
        f.holdConnects = false;
        f.connectHold->release();
        QVERIFY(spinUntil([&] { return !f.controller->recovering(); }));
        QCOMPARE(f.takeStatuses(),
                 (QStringList{"reconnecting «попытка 2 из 3» @nl-ams-1",
                              "reconnecting «попытка 3 из 3» @nl-ams-1",
                              "exhausted «не удалось переподключиться» @nl-ams-1"}));
        QCOMPARE(f.takeEvents().count("connect nl-ams-1"), 3);
    }

    void noServersToTry_data() {
        QTest::addColumn<bool>("listFails");
        QTest::newRow("list fails to load") << true;
        QTest::newRow("empty list") << false;
    }
    // An unreadable list and an empty one end the same way: the 800 ms pause, no attempt, no 30 s
    // pause between sweeps, and "exhausted" without a server.
    void noServersToTry() {
        QFETCH(bool, listFails);
        Fixture f;
        QVERIFY(f.ready);
        if (listFails) {
            // The fault has to be in place before the list is first loaded. For the same reason
            // the test arms the controller with noteManualConnect() and not with connectedTo(),
            // which would fetch the servers first.
            f.bed.backend.scriptFault("/servers", Fault::html(502, "<html>down</html>"));
        } else {
            f.bed.backend.scriptFault("/servers", Fault::answer(200, nlohmann::json::array()));
        }
        f.controller->noteManualConnect();
        f.takeStatuses();

        QVERIFY(f.dropTunnel());

        QCOMPARE(f.takeEvents(), QStringList{"sleep 800"});
        QCOMPARE(f.takeStatuses(),
                 (QStringList{"reconnecting «переподключаемся (tunnel disconnected)»",
                              "exhausted «нет доступных серверов»"}));
    }

    // Follows the controller from disarmed to armed and back. What counts is whether it expects a
    // tunnel: the same disconnect of the service is ignored before the first connection and after
    // a manual disconnect.
    void armingMonitoringAndTheHealthTimer() {
        Fixture f;
        QVERIFY(f.ready);
        awaitTask(f.scope->serversFutureProvider().get());

        // Disarmed at start: a tunnel that goes down is none of its business.
        awaitTask(VpnService::instance().disconnect());
        QTest::qWait(20);
        QCOMPARE(f.takeStatuses(), QStringList{});
        QVERIFY(f.timers->armed().isEmpty());

        // Any connected state arms it and starts monitoring the server in use.
        QVERIFY(f.connectedTo("fi-hel-1"));
        QVERIFY(!f.controller->userStopped());
        // armed() lists timers as they were set, with the delay and whether they repeat, while
        // running() counts those still active. Right after connecting there is a single one-shot
        // timer of 6 s.
        QCOMPARE(f.timers->armed(), (QList<ManualTimers::Armed>{{6'000ms, false}}));
        QCOMPARE(f.timers->running(), 1);

        // A new connection stops the check until that one is up.
        f.controller->onVpnState(VpnState::connecting);
        QCOMPARE(f.timers->running(), 0);
        f.controller->onVpnState(VpnState::connected);
        QCOMPARE(f.timers->running(), 1);

        // The user's disconnect disarms it: the drop that follows starts nothing.
        f.takeStatuses();
        f.controller->noteManualDisconnect();
        QCOMPARE(f.timers->running(), 0);
        awaitTask(VpnService::instance().disconnect());
        QTest::qWait(20);
        QCOMPARE(f.takeStatuses(), QStringList{"idle"});
        QVERIFY(!f.controller->recovering());
    }

    void aManualConnectThatFailsInTheEngineStartsARecovery() {
        Fixture f;
        QVERIFY(f.ready);
        // The rule makes the command that installs the tunnel service exit with 1, so connect()
        // returns an error and the service goes to the error state without having been connected.
        f.box.host.addRule({.tool = "amneziawg",
                            .argsContain = "/installtunnelservice",
                            .exitCode = 1,
                            .standardError = "service failed"});
        // No connected state ever arrives in this scenario, so the manual connect is what arms the
        // controller. Without it the tunnel error would start no run.
        f.controller->noteManualConnect();
        f.takeStatuses();

        TunnelConfigDto config;
        config.kind = "awg";
        config.server_id = f.ids.value("de-fra-1");
        QVERIFY(runTask(VpnService::instance().connect(config)).error);

        QVERIFY(spinUntil([&] { return f.runsBegun == 1 && !f.controller->recovering(); }));
        QCOMPARE(f.statuses.first(), QString("reconnecting «переподключаемся (tunnel error)»"));
        // The server to retry is known from server_id in the failed config, though nothing was
        // selected and no tunnel came up.
        QCOMPARE(f.statuses.at(1), QString("reconnecting «повтор подключения» @de-fra-1"));
    }

    // Four probes give five log lines: the third failure reaches the threshold and adds the
    // "disabled by user" line, then the count starts over, so the fourth is (1/3) again. The
    // tunnel stays connected and nothing is published.
    void healthFailuresWithFailoverDisabledOnlyLog() {
        Fixture f(
            [](SettingsStore& s) { s.setBoolean(AutoModeSettingsNotifier::failoverKey, false); });
        QVERIFY(f.ready);
        QVERIFY(f.connectedTo("de-fra-1"));
        f.takeStatuses();

        QVERIFY(f.timers->fire());  // the first probe, 6 s after connecting
        // The one-shot first probe is followed by a repeating timer, every 25 s unless the
        // settings say otherwise.
        QCOMPARE(f.timers->armed(),
                 (QList<ManualTimers::Armed>{{6'000ms, false}, {25'000ms, true}}));
        // Each round waits for the previous probe's log line before firing the next, so probes
        // don't overlap: before tick 2 one line is needed, before tick 3 two, before tick 4 three.
        for (int tick = 2; tick <= 4; ++tick) {
            QVERIFY(spinUntil([&] { return f.log.lines().filter("[auto]").size() >= tick - 1; }));
            QVERIFY(f.timers->fire());
        }
        QVERIFY(spinUntil([&] { return f.log.lines().filter("[auto]").size() == 5; }));

        QCOMPARE(
            f.log.lines().filter("[auto]"),
            (QStringList{"[auto] health probe failed (1/3)", "[auto] health probe failed (2/3)",
                         "[auto] health probe failed (3/3)",
                         "[auto] health failed but failover is disabled by user",
                         "[auto] health probe failed (1/3)"}));
        QCOMPARE(f.controller->healthFailures(), 1);
        QCOMPARE(f.takeStatuses(), QStringList{});
        QCOMPARE(f.takeEvents(), QStringList{});
        QCOMPARE(VpnService::instance().state(), VpnState::connected);
    }

    // A run started by failed probes differs from one started by a drop: there is no same-server
    // retry, since the server in use has just proved bad. It counts as tried from the start.
    void healthFailuresStartARecoveryThatSkipsTheServerInUse() {
        Fixture f([](SettingsStore& s) {
            s.setInteger(AutoModeSettingsNotifier::healthSecondsKey, 40);
            s.setInteger(AutoModeSettingsNotifier::failThresholdKey, 2);
        });
        QVERIFY(f.ready);
        QVERIFY(f.connectedTo("de-fra-1"));
        f.pingResults({{"de-fra-1", 10}, {"fi-hel-1", 20}});
        // A null exception_ptr means success, so the run ends at its first candidate.
        f.outcome = [](const ServerDto&) { return std::exception_ptr(); };
        f.takeStatuses();

        QVERIFY(f.timers->fire());
        // The 40 s from the settings apply to the repeating timer; the first probe still comes
        // from the one-shot timer fired above.
        QCOMPARE(f.timers->armed().last(), (ManualTimers::Armed{40'000ms, true}));
        // The first failure has to be counted before the timer fires again; the second then
        // reaches the threshold of 2 and starts the run.
        QVERIFY(spinUntil([&] { return f.controller->healthFailures() == 1; }));
        QVERIFY(f.timers->fire());
        QVERIFY(spinUntil([&] { return f.runsBegun == 1 && !f.controller->recovering(); }));

        // The tunnel is taken down first; its own disconnected state starts no second run.
        QCOMPARE(VpnService::instance().state(), VpnState::disconnected);
        // The first candidate is of the other transport kind, though slower.
        QCOMPARE(f.takeEvents(), (QStringList{"sleep 800", "connect us-nyc-1"}));
        QCOMPARE(f.takeStatuses(),
                 (QStringList{"reconnecting «переподключаемся (health check failed 2x)»",
                              "failedOver «переключаемся на Нью-Йорк» @us-nyc-1"}));
        QCOMPARE(f.controller->healthFailures(), 0);
        // After a success the set keeps both the server given up and the one now chosen, whereas a
        // run that ends in "exhausted" leaves it empty.
        QCOMPARE(f.controller->tried(), (QSet<qint64>{f.ids["de-fra-1"], f.ids["us-nyc-1"]}));
    }

    // The health check fails on a UDP tunnel: the recovery turns to a TCP kind first, and after
    // each failed candidate to the other kind again while one is left.
    void recoveryTurnsToTheOtherTransportKindFirst() {
        Fixture f(
            [](SettingsStore& s) { s.setInteger(AutoModeSettingsNotifier::failThresholdKey, 2); });
        QVERIFY(f.ready);
        QVERIFY(f.connectedTo("de-fra-1"));
        // Traced from de-fra-1 (awg): the xray servers come first and se-sto-1 is the measured
        // one, then awg nl-ams-1 (10 ms), then the remaining xray us-nyc-1 though unmeasured, then
        // fi-hel-1 (20 ms). By latency alone nl-ams-1 would lead.
        f.pingResults({{"nl-ams-1", 10}, {"fi-hel-1", 20}, {"se-sto-1", 50}});
        f.takeEvents();

        QVERIFY(f.timers->fire());
        QVERIFY(spinUntil([&] { return f.controller->healthFailures() == 1; }));
        QVERIFY(f.timers->fire());
        QVERIFY(spinUntil([&] { return f.runsBegun == 1 && !f.controller->recovering(); }));

        // Five entries cover the pause and the whole first sweep; what follows is left to the
        // scenario with two sweeps.
        QCOMPARE(f.takeEvents().mid(0, 5),
                 (QStringList{"sleep 800", "connect se-sto-1", "connect nl-ams-1",
                              "connect us-nyc-1", "connect fi-hel-1"}));
    }

    // One target, the resolver, is closed and reopened while the others stay unreachable, so the
    // result of each probe depends on it alone.
    void aHealthyProbeAfterFailuresResetsTheCount() {
        Listener resolver;
        const quint16 port = resolver.port();
        PublicEndpoints endpoints = Fixture::unreachableEndpoints();
        endpoints.internetProbePort = port;
        Fixture f({}, endpoints);
        QVERIFY(f.ready);
        QVERIFY(f.connectedTo("de-fra-1"));
        resolver.close();

        QVERIFY(f.timers->fire());
        QVERIFY(spinUntil([&] { return f.controller->healthFailures() == 1; }));
        // The scope was given this port at construction, so the listener must come back on the
        // same one.
        QVERIFY(resolver.reopen(port));
        QVERIFY(f.timers->fire());
        QVERIFY(spinUntil([&] { return f.log.contains("[auto] health probe recovered"); }));
        QCOMPARE(f.controller->healthFailures(), 0);
        QCOMPARE(resolver.hits(), 1);

        // Healthy again without failures in between: nothing to report.
        QVERIFY(f.timers->fire());
        // A healthy probe after a healthy one logs nothing, so the second hit on the resolver is
        // the sign that it ran.
        QVERIFY(spinUntil([&] { return resolver.hits() == 2; }));
        QTest::qWait(20);
        QCOMPARE(f.log.lines().filter("[auto]"), (QStringList{"[auto] health probe failed (1/3)",
                                                              "[auto] health probe recovered"}));
    }

    // The steps run in the order of the hits column and stop at the first that succeeds: tunnel
    // gateway, resolver, first page, second page. A row of {0, 0, 1, 1} therefore means both TCP
    // targets were out and the first page failed.
    void probeInternetSteps_data() {
        QTest::addColumn<QString>("wgAddress");
        QTest::addColumn<bool>("gatewayUp");
        QTest::addColumn<bool>("resolverUp");
        QTest::addColumn<QString>("first");  // "204", "500", "silent", "closed", "https"…
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("flows");
        QTest::addColumn<QList<int>>("hits");  // gateway, resolver, first page, second page

        QTest::newRow("tunnel gateway answers on its DNS port")
            << "127.0.0.5/32" << true << true << "204"
            << "204" << true << QList<int>{1, 0, 0, 0};
        QTest::newRow("gateway refuses, resolver answers")
            << "127.0.0.5/32" << false << true << "204"
            << "204" << true << QList<int>{0, 1, 0, 0};
        // The gateway listener is up yet gets no hit, because three parts yield no gateway address
        // to try.
        QTest::newRow("address of three parts has no gateway")
            << "127.0.0/32" << true << false << "204"
            << "204" << true << QList<int>{0, 0, 1, 0};
        QTest::newRow("no tunnel address: resolver") << "" << true << true << "204"
                                                     << "204" << true << QList<int>{0, 1, 0, 0};
        QTest::newRow("first page 500, second 204") << "" << false << false << "500"
                                                    << "204" << true << QList<int>{0, 0, 1, 1};
        QTest::newRow("200 counts") << "" << false << false << "200"
                                    << "500" << true << QList<int>{0, 0, 1, 0};
        // A 302 isn't followed and counts as a failed page, so the second page is asked as well.
        QTest::newRow("redirect is a failure") << "" << false << false << "302"
                                               << "404" << false << QList<int>{0, 0, 1, 1};
        QTest::newRow("silent page runs out of time") << "" << false << false << "silent"
                                                      << "204" << true << QList<int>{0, 0, 1, 1};
        QTest::newRow("nothing answers") << "" << false << false << "closed"
                                         << "closed" << false << QList<int>{0, 0, 0, 0};
        // The page is served by the test backend and not by a CheckPage, so the four counters stay
        // 0 and the request is looked up in the backend at the end of the test.
        QTest::newRow("https page trusted through the scope")
            << "" << false << false << "https"
            << "closed" << true << QList<int>{0, 0, 0, 0};
        QTest::newRow("stalled tls handshake runs out of time")
            << "" << false << false << "stalled"
            << "204" << true << QList<int>{0, 0, 0, 1};
    }
    void probeInternetSteps() {
        QFETCH(QString, wgAddress);
        QFETCH(bool, gatewayUp);
        QFETCH(bool, resolverUp);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, flows);
        QFETCH(QList<int>, hits);

        // Both listeners share the loopback address and differ only in port, which is how a hit
        // can be told apart as gateway or resolver.
        Listener gateway;
        Listener resolver;
        const quint16 gatewayPort = gateway.port();
        if (!gatewayUp) {
            gateway.close();
        }
        if (!resolverUp) {
            resolver.close();
        }
        // "https" and "stalled" get a closed page because the backend's address replaces its URL;
        // other kinds are read as a status number, such as "302".
        const auto page = [](const QString& kind) {
            if (kind == "silent") {
                return std::make_unique<CheckPage>(CheckPage::Mode::silent);
            }
            if (kind == "closed" || kind == "https" || kind == "stalled") {
                return std::make_unique<CheckPage>(CheckPage::Mode::closed);
            }
            return std::make_unique<CheckPage>(CheckPage::Mode::answer, kind.toInt());
        };
        const std::unique_ptr<CheckPage> firstPage = page(first);
        const std::unique_ptr<CheckPage> secondPage = page(second);

        HealthProbeOptions limits;
        // Short, yet ample for a loopback TLS handshake on a busy machine.
        limits.tcpLimit = 1s;
        limits.connectLimit = 1s;
        limits.requestLimit = 1500ms;
        limits.responseLimit = 800ms;
        limits.idleLimit = 800ms;
        limits.gatewayPort = gatewayPort;

        Fixture f;
        QVERIFY(f.ready);
        // The backend stand-in also serves "/generate_204", over HTTPS with the test CA that
        // the scope trusts.
        f.bed.backend.setStallHandshakes(first == "stalled");
        const bool standIn = first == "https" || first == "stalled";
        // The probe needs endpoints known only now, so it gets a second scope beside the
        // fixture's. The fixture's own controller doesn't disturb the counters: its health timer
        // is never fired here.
        AppScopeOverrides overrides = f.bed.scopeOverrides();
        overrides.settingsStore = f.settings;
        overrides.systemInfo = f.box.system;
        PublicEndpoints endpoints;
        endpoints.internetProbeHost = "127.0.0.1";
        // A closed listener would report port 0, so a real port with nothing behind it is used
        // when the resolver is to be down.
        endpoints.internetProbePort = resolverUp ? resolver.port() : closedPort();
        endpoints.connectivityCheckUrls = {
            standIn ? QUrl(f.bed.backend.baseUrl() + "/generate_204") : firstPage->url(),
            secondPage->url()};
        overrides.publicEndpoints = endpoints;
        AppScope probeScope(overrides);
        // This controller is never started; probeInternet() is called on it directly. Declared
        // after the scope it draws on, it is destroyed first.
        AutoModeController probe(probeScope.autoModeContext(), limits);

        // Only the configuration matters here, whether or not the tunnel came up.
        TunnelConfigDto config;
        config.kind = "awg";
        config.server_id = 1;
        config.wg_address = wgAddress;
        config.wg_quick = "[Interface]\n";
        runTask(VpnService::instance().connect(config));

        QCOMPARE(awaitTask(probe.probeInternet()), flows);
        // A connection can succeed at the client before the listener's newConnection handler has
        // run, so the counters are read after the event loop has had a moment.
        QTest::qWait(20);
        QCOMPARE(
            (QList<int>{gateway.hits(), resolver.hits(), firstPage->hits(), secondPage->hits()}),
            hits);
        if (first == "https") {
            QCOMPARE(f.bed.backend.requestsTo("/generate_204").size(), 1);
        }
    }

    // Two controllers exist at first, the provider's and the fixture's, both able to follow the
    // one VPN service. Disposing of the fixture's leaves the provider's as the one that answers to
    // the connection.
    void theProviderCreatesOneStartedControllerAndDisposeStopsIt() {
        Fixture f;
        QVERIFY(f.ready);
        awaitTask(f.scope->serversFutureProvider().get());
        AutoModeController& controller = f.scope->autoModeProvider();
        // The same address on a second call shows that the provider keeps one controller. It is
        // already following, though the test never called start() on it.
        QCOMPARE(&f.scope->autoModeProvider(), &controller);
        QVERIFY(controller.following());
        // The fixture's own controller is out of the way.
        f.controller->dispose();
        QVERIFY(!f.controller->following());

        QVERIFY(f.connectedTo("nl-ams-1"));
        QVERIFY(controller.healthTimerArmed());
        QVERIFY(!f.controller->healthTimerArmed());

        controller.dispose();
        QVERIFY(!controller.healthTimerArmed());
        f.takeStatuses();
        // Manual connects would arm a live controller, so the drop below would start a run. After
        // dispose() neither reacts; the statuses these calls may publish themselves are discarded
        // first.
        f.controller->noteManualConnect();
        controller.noteManualConnect();
        f.takeStatuses();
        awaitTask(VpnService::instance().disconnect());
        QTest::qWait(20);
        QCOMPARE(f.takeStatuses(), QStringList{});
    }
};

// Runs the tests over a QCoreApplication: sockets and timers need an event loop, but nothing here
// needs a GUI.
QTEST_GUILESS_MAIN(TestAutoMode)
#include "tst_auto_mode.moc"
