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
#include "platform/clock.h"
#include "platform/process_runner.h"
#include "platform/settings_store.h"
#include "state/app_scope.h"
#include "state/auto_mode.h"
#include "state/kill_switch.h"
#include "state/ping.h"
#include "state/session.h"
#include "support/backend/api_test_kit.h"
#include "support/manual_timers.h"
#include "support/netlab/netlab.h"
#include "support/netlab/nft_filter_engine.h"
#include "support/platform_doubles.h"
#include "support/task_runner.h"
#include "support/winhost/winhost.h"
#include "support/winhost/winhost_real.h"
#include "vpn/connect_flow.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace qvarn::test::netlab;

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
    void killSwitchKeepsOtherProgramsOffTheUplinkWhenTheTunnelDies();

private:
    TunnelConfigDto configFor(const QString& kind, int server);
    void connectOrFail(const TunnelConfigDto& config);

    NetLab& _lab;
    std::unique_ptr<WinHost> _host;
};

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
    VpnService::resetInstance(VpnPlatform{.processRunner = std::make_shared<QtProcessRunner>(),
                                          .systemInfo = _host->systemInfo(),
                                          .sleeper = std::make_shared<TimerSleeper>()});
}

void NetLabTest::cleanup() {
    runTask(VpnService::instance().disconnect(), kConnectLimitMs);
    VpnService::clearInstance();
    _host.reset();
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
    QVERIFY(runTask(connectToServer(scope, servers.at(0)), kConnectLimitMs).finished);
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

// «при обрыве» rendered as nftables rules in the client namespace: during the session another
// program's traffic and name lookups go through the tunnel; when the tunnel program dies (the
// service does not notice), nothing of theirs leaves by the uplink; the user's disconnect opens
// the uplink again.
void NetLabTest::killSwitchKeepsOtherProgramsOffTheUplinkWhenTheTunnelDies() {
    const LabServer& server = _lab.server(1);
    MemorySettingsStore settings;
    const std::shared_ptr<FixedSystemInfo> system = _host->systemInfo();
    KillSwitchNotifier killSwitch(settings, *system,
                                  std::make_unique<NftFilterEngine>());
    killSwitch.follow(VpnService::instance());
    killSwitch.setLevel(KillSwitchLevel::onDrop);
    QCOMPARE(browserRequestSource(), QString(kUplinkAddress));

    connectOrFail(configFor("stelm", 1));
    QVERIFY(spinUntil([&] { return browserRequestSource() == server.clientAddress(); }));
    QCOMPARE(resolvedForBrowser(_lab.clientNameSpace()), server.dnsAnswer);

    QProcess taskkill;
    taskkill.start(_host->toolsFolder() + "/taskkill", {"/F", "/IM", "stelm.exe"});
    QVERIFY(taskkill.waitForFinished(10000));
    QVERIFY(!QNetworkInterface::interfaceFromName("stelm0").isValid());
    QCOMPARE(browserRequestSource(), QString());
    QCOMPARE(resolvedForBrowser(_lab.clientNameSpace()), QString());
    QCOMPARE(webRequestSource(), QString(kUplinkAddress));  // the client itself still gets out

    runTask(VpnService::instance().disconnect(), kConnectLimitMs);
    killSwitch.endSession();
    QVERIFY(spinUntil([] { return browserRequestSource() == kUplinkAddress; }));
    QCOMPARE(resolvedForBrowser(_lab.clientNameSpace()), QString(kUplinkDnsAnswer));
    killSwitch.setLevel(KillSwitchLevel::off);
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
