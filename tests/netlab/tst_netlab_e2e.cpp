// Real packets through the tunnels the client sets up. The test program runs inside the lab's
// client namespace (see support/netlab/netlab.h) with the real VPN service; the Windows tools
// and tunnel programs are the look-alikes in their real mode, so routes, addresses and the
// resolver are the namespace's own and the tunnels are wireguard-go talking to the lab's
// servers. Everything waits on real network events, each bounded; nothing sleeps for state.

#include <QtTest>

#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include "api/models.h"
#include "connection/auto_mode.h"
#include "connection/connect_flow.h"
#include "platform/clock.h"
#include "platform/process_runner.h"
#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "servers/ping.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"
#include "support/kill_switch_leak_table.h"
#include "support/manual_timers.h"
#include "support/netlab/netlab.h"
#include "support/netlab/nft_filter_engine.h"
#include "support/platform_doubles.h"
#include "support/task_runner.h"
#include "support/winhost/winhost.h"
#include "support/winhost/winhost_real.h"
#include "vpn/firewall/kill_switch.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace qvarn::test::netlab;

Q_DECLARE_METATYPE(qvarn::KillSwitchLevel)

namespace {

constexpr int kRequestLimitMs = 5000;
constexpr int kConnectLimitMs = 60000;

// Runs a program in this (the client) namespace while the event loop goes on: the white-mode
// bridge lives in this process and must keep relaying meanwhile.
struct ProgramRun {
    int exitCode = -1;
    QString output;
};

ProgramRun runProgram(const QString& program, const QStringList& args, int limitMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The machine's own program: the look-alikes' folder comes first on PATH.
    process.start(
        QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}), args);
    (void)QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, limitMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

// An HTTP request to the web host in the "internet" namespace; its answer is the address the
// request came from. Empty when no answer came.
QString webRequestSource() {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        socket.write(QByteArray("GET / HTTP/1.0\r\nHost: ") + kWebHost + "\r\n\r\n");
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    socket.connectToHost(QHostAddress(kWebHost), kWebPort);
    (void)QTest::qWaitFor([&] { return closed; }, kRequestLimitMs);
    socket.abort();
    const qsizetype body = received.indexOf("\r\n\r\n");
    return body < 0 ? QString() : QString::fromLatin1(received.mid(body + 4));
}

// A name lookup the way programs in the namespace make it (glibc over its resolv.conf); each
// DNS stand-in answers with an address of its own, so the answer names who was asked.
QString resolvedBy(const QString& clientNameSpace) {
    const ProgramRun lookup = runProgram(
        "ip", {"netns", "exec", clientNameSpace, "getent", "ahostsv4", "probe.lab.test"}, 10000);
    return lookup.output.section(' ', 0, 0).trimmed();
}

QString routingTable() {
    return runProgram("ip", {"-4", "route", "show", "table", "all"}, 5000).output;
}

// The same two questions asked by another program, as the user "nobody": a browser and a
// resolver, which the kill switch's rules do not count among ours. Empty when blocked.
QString browserRequestSource() {
    return runProgram("setpriv",
                      {"--reuid=65534", "--regid=65534", "--clear-groups", peerProgramPath(), "get",
                       kWebHost, QString::number(kWebPort)},
                      10000)
        .output;
}

QString resolvedForBrowser(const QString& clientNameSpace) {
    const ProgramRun lookup =
        runProgram("ip",
                   {"netns", "exec", clientNameSpace, "setpriv", "--reuid=65534", "--regid=65534",
                    "--clear-groups", "getent", "ahostsv4", "probe.lab.test"},
                   10000);
    return lookup.output.section(' ', 0, 0).trimmed();
}

// The uplink's resolver asked directly by another program; the address it answered, or empty.
QString uplinkResolverAnswerForBrowser() {
    return runProgram("setpriv",
                      {"--reuid=65534", "--regid=65534", "--clear-groups", peerProgramPath(),
                       "resolve", kUplinkGateway},
                      10000)
        .output.trimmed();
}

// A host on the uplink's own network: "the LAN" as the kill switch's rules see it.
constexpr char kLanHost[] = "10.200.0.1";
constexpr int kLanPort = 8081;

QString lanRequestSourceForBrowser() {
    return runProgram("setpriv",
                      {"--reuid=65534", "--regid=65534", "--clear-groups", peerProgramPath(), "get",
                       kLanHost, QString::number(kLanPort)},
                      10000)
        .output;
}

// Whether a program of ours (root, as the tunnel programs run) reaches a TCP port.
bool rootReaches(const QString& address, int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(address), static_cast<quint16>(port));
    const bool connected = socket.waitForConnected(kRequestLimitMs);
    socket.abort();
    return connected;
}

// Lets queued tunnel-state deliveries reach the kill switch.
void settle() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
    }
}

// Polls until the web host sees requests from `source`, within the limit.
bool trafficComesFrom(const QString& source, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limitMs) {
        if (webRequestSource() == source) {
            return true;
        }
        QTest::qWait(100);
    }
    return false;
}

}  // namespace

class NetLabTest : public QObject {
    Q_OBJECT

public:
    explicit NetLabTest(NetLab& lab) : _lab(lab) {}

private Q_SLOTS:
    void init();
    void cleanup();
    void connectCarriesTrafficAndDisconnectRestores_data();
    void connectCarriesTrafficAndDisconnectRestores();
    void bridgeCarriesFullSizeDatagramsAndBursts();
    void relayRestartResumesTrafficThroughReconnection();
    void recoveryBringsTrafficBackThroughTheSecondServer();
    void initTestCase();
    void killSwitchLeaks_data();
    void killSwitchLeaks();

private:
    TunnelConfigDto configFor(const QString& kind, int server);
    void connectOrFail(const TunnelConfigDto& config);
    void startService();
    void startClient();
    void endClient(bool quit);
    void stopTunnelProgram(const QString& kind);
    void checkLeaks(const LeakExpectation& expected, const QString& when);

    NetLab& _lab;
    std::unique_ptr<WinHost> _host;
    // The kill switch's run of the client, over settings that outlive it.
    std::unique_ptr<MemorySettingsStore> _settings;
    std::shared_ptr<FixedSystemInfo> _system;
    std::unique_ptr<KillSwitchNotifier> _killSwitch;
};

void NetLabTest::initTestCase() {
    QVERIFY(_lab.startInternetPeer({"http", kLanHost, QString::number(kLanPort)}));
}

void NetLabTest::init() {
    _host = std::make_unique<WinHost>();
    QVERIFY(_host->isValid());
    QFile wintun(_host->exeFolder() + "/wintun.dll");
    QVERIFY(wintun.open(QIODevice::WriteOnly) && wintun.write("WINTUN") == 6);
    QVERIFY(_host->installEngine("stelm.exe"));
    QVERIFY(_host->installEngine("amneziawg.exe"));
    // The uplink's own DNS server, as the namespace's resolver starts with it.
    QFile dns(_host->stateFolder() + "/netlab-dns.json");
    QVERIFY(dns.open(QIODevice::WriteOnly));
    dns.write(QByteArray("{\"") + kUplinkName + "\":[\"" + kUplinkGateway + "\"]}");
    dns.close();
    startService();
}

void NetLabTest::cleanup() {
    if (_settings) {
        // A row of the kill switch's table: whatever its client left goes, rules included.
        endClient(false);
        startService();
        runTask(VpnService::instance().stopLeftoverTunnels(), kConnectLimitMs);
        NftFilterEngine rules;
        rules.begin();
        rules.removeOurs();
        rules.commit();
        _settings.reset();
    } else {
        runTask(VpnService::instance().disconnect(), kConnectLimitMs);
    }
    VpnService::clearInstance();
    _host.reset();
}

void NetLabTest::startService() {
    VpnService::resetInstance(VpnPlatform{.processRunner = std::make_shared<QtProcessRunner>(),
                                          .systemInfo = _host->systemInfo(),
                                          .sleeper = std::make_shared<TimerSleeper>()});
}

// A run of the client with its kill switch, over the row's settings.
void NetLabTest::startClient() {
    if (!VpnService::existingInstance()) {
        startService();
    }
    _system = _host->systemInfo();
    _killSwitch = std::make_unique<KillSwitchNotifier>(*_settings, *_system,
                                                       std::make_unique<NftFilterEngine>());
    _killSwitch->follow(VpnService::instance());
}

// The client's objects go without any clean-up of theirs; `quit` first does what the
// application does when the user quits.
void NetLabTest::endClient(bool quit) {
    if (quit && VpnService::existingInstance()) {
        VpnService::instance().releaseOnExit();
    }
    _killSwitch.reset();
    VpnService::clearInstance();
}

// The tunnel program dies, and its adapter with it: Stelm's process, or the WireGuard of
// AmneziaWG's tunnel service (its service stays installed, as a crashed one does).
void NetLabTest::stopTunnelProgram(const QString& kind) {
    const QString adapter = kind == "awg" ? "awg0" : "stelm0";
    if (kind == "awg") {
        QCOMPARE(runProgram("ip", {"link", "del", adapter}, 10000).exitCode, 0);
    } else {
        QProcess taskkill;
        taskkill.start(_host->toolsFolder() + "/taskkill", {"/F", "/IM", "stelm.exe"});
        QVERIFY(taskkill.waitForFinished(10000));
    }
    QVERIFY(spinUntil([&] { return !QNetworkInterface::interfaceFromName(adapter).isValid(); }));
}

TunnelConfigDto NetLabTest::configFor(const QString& kind, int number) {
    const LabServer& server = _lab.server(number);
    TunnelConfigDto config;
    config.kind = kind;
    config.device_id = 1;
    config.server_id = number;
    config.server_endpoint = server.endpoint();
    if (kind == "awg") {
        // AmneziaWG's obfuscation fields are there as the backend sends them; the lab's
        // servers speak plain WireGuard, so the look-alike leaves them out.
        config.wg_quick = QStringLiteral(
                              "[Interface]\nPrivateKey = %1\nAddress = %2/32\nDNS = %3\n"
                              "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 0\nS2 = 0\nH1 = 1\nH2 = 2\n"
                              "H3 = 3\nH4 = 4\n\n[Peer]\nPublicKey = %4\nEndpoint = %5\n"
                              "AllowedIPs = 0.0.0.0/0\nPersistentKeepalive = 25\n")
                              .arg(_lab.clientPrivateKey(), server.clientAddress(),
                                   server.gateway(), server.publicKey, server.endpoint());
        return config;
    }
    QUrlQuery query;
    query.addQueryItem("private_key", QUrl::toPercentEncoding(_lab.clientPrivateKey()));
    query.addQueryItem("public_key", QUrl::toPercentEncoding(server.publicKey));
    query.addQueryItem("client_ip", server.clientAddress() + "/32");
    query.addQueryItem("dns", server.gateway());
    config.stelm_link = QStringLiteral("stelm://lab-key@%1?%2")
                            .arg(server.endpoint(), query.toString(QUrl::FullyEncoded));
    if (kind == "stelmwhite") {
        config.stelm_ws_url = server.relayUrl();
    }
    return config;
}

void NetLabTest::connectOrFail(const TunnelConfigDto& config) {
    const TaskOutcome<void> connected =
        runTask(VpnService::instance().connect(config), kConnectLimitMs);
    QVERIFY2(connected.finished, "the connect did not end");
    if (connected.error) {
        try {
            std::rethrow_exception(connected.error);
        } catch (const std::exception& error) {
            QFAIL(qPrintable(QStringLiteral("connect failed: ") + QString::fromUtf8(error.what())));
        }
    }
    QCOMPARE(VpnService::instance().state(), VpnState::connected);
}

void NetLabTest::connectCarriesTrafficAndDisconnectRestores_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("AmneziaWG") << "awg";
    QTest::newRow("Stelm direct") << "stelm";
    QTest::newRow("Stelm white mode") << "stelmwhite";
}

void NetLabTest::connectCarriesTrafficAndDisconnectRestores() {
    QFETCH(QString, kind);
    const LabServer& server = _lab.server(1);
    const QString routesBefore = routingTable();
    QCOMPARE(webRequestSource(), QString(kUplinkAddress));

    connectOrFail(configFor(kind, 1));
    QCOMPARE(webRequestSource(), server.clientAddress());
    QCOMPARE(resolvedBy(_lab.clientNameSpace()), server.dnsAnswer);

    runTask(VpnService::instance().disconnect(), kConnectLimitMs);
    QCOMPARE(VpnService::instance().state(), VpnState::disconnected);
    QCOMPARE(routingTable(), routesBefore);
    QCOMPARE(webRequestSource(), QString(kUplinkAddress));
    QCOMPARE(resolvedBy(_lab.clientNameSpace()), QString(kUplinkDnsAnswer));
}

void NetLabTest::bridgeCarriesFullSizeDatagramsAndBursts() {
    const LabServer& server = _lab.server(1);
    connectOrFail(configFor("stelmwhite", 1));
    // A 1400-byte echo fills the tunnel's MTU: the bridge carries full-size WireGuard packets.
    const ProgramRun big =
        runProgram("ping", {"-n", "-c", "1", "-W", "3", "-s", "1400", server.gateway()}, 10000);
    QVERIFY2(big.exitCode == 0, qPrintable(big.output));
    // A burst of a thousand, none lost on the way through the bridge and the relay.
    const ProgramRun burst = runProgram(
        "ping",
        {"-n", "-q", "-c", "1000", "-i", "0.002", "-W", "5", "-s", "1400", server.gateway()},
        60000);
    QVERIFY2(burst.output.contains("1000 received"), qPrintable(burst.output));
}

void NetLabTest::relayRestartResumesTrafficThroughReconnection() {
    const LabServer& server = _lab.server(1);
    connectOrFail(configFor("stelmwhite", 1));
    QCOMPARE(webRequestSource(), server.clientAddress());

    _lab.stopRelay(1);
    QVERIFY(webRequestSource().isEmpty());
    QString error;
    QVERIFY2(_lab.startRelay(1, &error), qPrintable(error));
    // The bridge reconnects after its back-off (1 s, then 2 s ...); WireGuard then carries on.
    QVERIFY(trafficComesFrom(server.clientAddress(), 20000));
    QCOMPARE(VpnService::instance().state(), VpnState::connected);
}

// The automatic mode over the real connect flow: two Stelm servers on the backend stand-in
// (which hands out the lab's real links), connected to the first; its WireGuard stops. The
// health checks (fired by hand, each probing the web host through the tunnel for real) find
// the tunnel dead, and the recovery moves the traffic to the second server.
void NetLabTest::recoveryBringsTrafficBackThroughTheSecondServer() {
    ApiTestBed bed;
    QVERIFY(bed.start());
    QList<qint64> ids;
    for (int number = 1; number <= 2; ++number) {
        backend::Server server;
        server.type = "stelm";
        server.code = QStringLiteral("lab-%1").arg(number);
        server.city = number == 1 ? "Франкфурт" : "Амстердам";
        server.endpoint = _lab.server(number).endpoint();
        ids.append(bed.backend.addServer(server));
    }
    backend::Account account;
    account.email = "lab@example.com";
    account.subscription = backend::Subscription{};
    bed.signIn(bed.backend.addAccount(account));
    // Registering this computer answers with the lab's configurations: the first server's
    // for the user's connect, the second's from then on (the failover).
    const auto registered = [&](int number) {
        TunnelConfigDto config = configFor("stelm", number);
        config.server_id = ids.at(number - 1);
        return Fault::answer(200, config.toJson()).on("POST");
    };
    bed.backend.scriptFault("/devices", registered(1).once());
    bed.backend.scriptFault("/devices", registered(2));

    auto timers = std::make_shared<ManualTimers>();
    AppScopeOverrides overrides = bed.scopeOverrides();
    overrides.settingsStore = std::make_shared<MemorySettingsStore>();
    overrides.systemInfo = _host->systemInfo();
    overrides.processRunner = std::make_shared<QtProcessRunner>();
    overrides.sleeper = std::make_shared<TimerSleeper>();
    overrides.timers = timers;
    PublicEndpoints endpoints;
    endpoints.internetProbeHost = kWebHost;
    endpoints.internetProbePort = kWebPort;
    endpoints.connectivityCheckUrls = {};
    overrides.publicEndpoints = endpoints;
    HealthProbeOptions limits;
    limits.tcpLimit = std::chrono::milliseconds(1500);
    overrides.healthProbeOptions = limits;
    AppScope scope(overrides);
    QVERIFY(awaitTask(scope.sessionProvider().bootstrap()));
    const QList<ServerDto> servers = awaitTask(scope.serversFutureProvider().get());
    QCOMPARE(servers.size(), 2);
    scope.pingProvider().setState({{{ids.at(0), 40}, {ids.at(1), 90}}, /*busy=*/true});
    AutoModeController& controller = scope.autoModeProvider();
    controller.noteManualConnect();
    QVERIFY(
        runTask(connectToServer(scope.connectContext(), servers.at(0)), kConnectLimitMs).finished);
    QCOMPARE(webRequestSource(), _lab.server(1).clientAddress());

    _lab.stopWireGuard(1);
    QElapsedTimer waited;
    waited.start();
    bool moved = false;
    while (!moved && waited.elapsed() < 120000) {
        if (!controller.recovering()) {
            timers->fire();  // the next health check, now
        }
        moved = trafficComesFrom(_lab.server(2).clientAddress(), 3000);
    }
    QString error;
    QVERIFY2(_lab.startWireGuard(1, &error), qPrintable(error));
    QVERIFY(moved);
    QVERIFY(spinUntil([] { return VpnService::instance().state() == VpnState::connected; },
                      kConnectLimitMs));
    QCOMPARE(VpnService::instance().currentConfig()->server_id, ids.at(1));
}

// The kill switch's leak table with real sockets: the rules rendered as nftables rules in the
// client namespace, a Stelm tunnel (and an AmneziaWG one for the events where its service
// differs: its start, its crash and the next start's clean-up), and after each event of a
// connection's life the requests of another program (a browser, a resolver) and of ours. The
// expectations are the simulated host's table's. A killed client is told nothing: its objects are
// dropped and its tunnel program goes too (the harder case: the rules must hold without a tunnel).
void NetLabTest::killSwitchLeaks_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<KillSwitchLevel>("level");
    QTest::addColumn<LeakEvent>("event");
    for (const auto& [levelName, level] : kLeakLevels) {
        for (const auto& [eventName, event] : kLeakEvents) {
            QTest::addRow("Stelm direct, %s, %s", levelName, eventName)
                << QString("stelm") << level << event;
        }
    }
    for (const auto& [levelName, level] : kLeakLevels) {
        for (const auto& [eventName, event] : kLeakEvents) {
            if (event == LeakEvent::connected || event == LeakEvent::programCrash ||
                event == LeakEvent::nextStart) {
                QTest::addRow("AmneziaWG, %s, %s", levelName, eventName)
                    << QString("awg") << level << event;
            }
        }
    }
}

void NetLabTest::killSwitchLeaks() {
    QFETCH(QString, kind);
    QFETCH(KillSwitchLevel, level);
    QFETCH(LeakEvent, event);
    _settings = std::make_unique<MemorySettingsStore>();
    startClient();
    _killSwitch->setLevel(level);
    connectOrFail(configFor(kind, 1));
    settle();

    switch (event) {
        case LeakEvent::connected:
            break;
        case LeakEvent::programCrash:
            stopTunnelProgram(kind);
            break;
        case LeakEvent::clientKilled:
            endClient(false);
            stopTunnelProgram(kind);
            break;
        case LeakEvent::recovery:
            // The tunnel dies and the recovery's reconnect follows: the session holds between.
            stopTunnelProgram(kind);
            runTask(VpnService::instance().disconnect(), kConnectLimitMs);
            settle();
            checkLeaks(expectedInRecoveryGap(level), "in the recovery's gap");
            if (QTest::currentTestFailed()) {
                return;
            }
            connectOrFail(configFor(kind, 1));
            settle();
            break;
        case LeakEvent::disconnect:
            _killSwitch->endSession();
            runTask(VpnService::instance().disconnect(), kConnectLimitMs);
            settle();
            break;
        case LeakEvent::signOut:
            _killSwitch->signOut();
            break;
        case LeakEvent::quit:
            endClient(true);
            break;
        case LeakEvent::nextStart:
            endClient(true);
            startClient();
            _killSwitch->startUp();
            QVERIFY(
                runTask(VpnService::instance().stopLeftoverTunnels(), kConnectLimitMs).finished);
            settle();
            break;
    }
    if (QTest::currentTestFailed()) {
        return;
    }
    checkLeaks(expectedAfter(level, event), "after the event");
    if (QTest::currentTestFailed() || !_killSwitch) {
        return;
    }
    // The other LAN option, over the same event.
    _killSwitch->setAllowLan(true);
    QString lan;
    (void)spinUntil([&] { return !(lan = lanRequestSourceForBrowser()).isEmpty(); });
    QCOMPARE(lan, QString(kUplinkAddress));
}

void NetLabTest::checkLeaks(const LeakExpectation& expected, const QString& when) {
    const auto [blocks, tunnelUp, dnsHeld] = expected;
    const LabServer& server = _lab.server(1);
    const auto say = [&](const QString& flow, const QString& seen) {
        return QString("%1, %2: %3").arg(when, flow, seen.isEmpty() ? "blocked" : seen);
    };
    // What should pass is asked again within a bound (a loaded machine may lose one try); what
    // should be blocked is asked once: a blocked request fails at once, so one try tells.
    const auto answer = [](const std::function<QString()>& ask, bool passes) {
        QString seen = ask();
        if (passes && seen.isEmpty()) {
            (void)spinUntil([&] { return !(seen = ask()).isEmpty(); });
        }
        return seen;
    };
    QString browser = browserRequestSource();
    if (tunnelUp) {
        // The first packets wait for WireGuard's handshake.
        (void)spinUntil(
            [&] { return (browser = browserRequestSource()) == server.clientAddress(); });
        QVERIFY2(browser == server.clientAddress(), qPrintable(say("browser to the web", browser)));
        // Its name lookups reach the tunnel's DNS through the tunnel.
        const QString lookup =
            answer([&] { return resolvedForBrowser(_lab.clientNameSpace()); }, true);
        QVERIFY2(lookup == server.dnsAnswer, qPrintable(say("lookup through the tunnel", lookup)));
    } else if (blocks) {
        QVERIFY2(browser != kUplinkAddress, qPrintable(say("browser to the web", browser)));
    } else {
        browser = answer(browserRequestSource, true);
        QVERIFY2(!browser.isEmpty(), qPrintable(say("browser to the web", browser)));
    }
    const QString dns = answer(uplinkResolverAnswerForBrowser, !(dnsHeld || blocks));
    QVERIFY2(dns.isEmpty() == (dnsHeld || blocks), qPrintable(say("uplink's resolver", dns)));
    if (!dns.isEmpty()) {
        QCOMPARE(dns, QString(kUplinkDnsAnswer));
    }
    const QString lan = answer(lanRequestSourceForBrowser, !blocks);
    QVERIFY2(lan.isEmpty() == blocks, qPrintable(say("LAN without the option", lan)));
    QVERIFY2(!answer(webRequestSource, true).isEmpty(),
             qPrintable(when + ", the client to the web: blocked"));
    QVERIFY2(spinUntil([&] { return rootReaches(server.address, 8080); }),
             qPrintable(when + ", a tunnel program to its server: blocked"));
}

int main(int argc, char** argv) {
    const QString unavailable = unavailableReason();
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(unavailable));
        return 1;
    }
    QString error;
    std::unique_ptr<NetLab> lab = NetLab::build(&error);
    if (!lab || !lab->enterClient(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv(winhost::kRealNetworkVariable, "1");
    qputenv(winhost::kResolverFileVariable, lab->resolverFile().toLocal8Bit());
    qputenv(winhost::kUplinkVariable, kUplinkName);
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        NetLabTest test(*lab);
        result = QTest::qExec(&test, argc, argv);
    }
    lab.reset();
    return result;
}

#include "tst_netlab_e2e.moc"
