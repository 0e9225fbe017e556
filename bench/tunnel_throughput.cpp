// tunnel_throughput [megabytes] [round trips]: TCP throughput and round trips through a real
// WireGuard tunnel in the network lab (as root; see the README's lab section), three ways:
//
//   direct   Stelm straight to the server's WireGuard over UDP
//   bridge   Stelm white mode: our bridge (UDP -> WebSocket) and the lab's relay
//   node     the same relay behind the Node bridge written with the `ws` package
//
// The tunnels are brought up by the real VPN service with the look-alikes in their real mode;
// the sender and the round-trip client run as programs of their own in the client namespace,
// the sink and the echo on the lab's internet host. The paths take turns over three rounds;
// medians are printed, with the ratios to direct and to Node.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>

#include "api/models.h"
#include "platform/clock.h"
#include "platform/process_runner.h"
#include "support/netlab/netlab.h"
#include "support/platform_doubles.h"
#include "support/task_runner.h"
#include "support/winhost/winhost.h"
#include "support/winhost/winhost_real.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace qvarn::test::netlab;

namespace {

constexpr int kRounds = 3;
constexpr quint16 kSinkPort = 5001;
constexpr quint16 kEchoPort = 5002;

// Speed is in decimal megabits per second; p50 and p99 are round-trip times in microseconds.
struct Figures {
    double megabitsPerSecond = 0;
    double p50 = 0;
    double p99 = 0;
};

// Sorts its own copy and takes the value at index share * size, rounded down, without
// interpolation. Three values at 0.5 give index 1, the middle; four give index 2, the upper of the
// two middle ones. An empty list gives 0.
double percentile(QList<double> values, double share) {
    if (values.isEmpty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values.at(
        std::min<qsizetype>(values.size() - 1, static_cast<qsizetype>(share * values.size())));
}

// A program of the lab's own, run to its end while the event loop (and with it our bridge)
// goes on.
QStringList peerLines(const QStringList& arguments, int limitMs) {
    QProcess process;
    process.start(peerProgramPath(), arguments);
    spinUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs);
    // A program still running at the limit or ending with a non-zero code gives an empty list,
    // which measure treats as failure. Waiting after the kill keeps the QProcess from being
    // destroyed while its program runs.
    if (process.state() != QProcess::NotRunning || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLatin1(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The transfer ends before the round trips begin, so its load does not inflate the latencies. If
// either program fails, the whole run is dropped.
std::optional<Figures> measure(int megabytes, int roundTrips) {
    // The long long factor keeps the byte count from overflowing int, which 2048 megabytes would
    // already do.
    const QStringList sent = peerLines(
        {"send", kWebHost, QString::number(kSinkPort), QString::number(megabytes * 1048576LL)},
        120000);
    const QStringList trips = peerLines(
        {"rtt", kWebHost, QString::number(kEchoPort), QString::number(roundTrips)}, 120000);
    if (sent.isEmpty() || trips.isEmpty()) {
        return std::nullopt;
    }
    QList<double> micros;
    for (const QString& line : trips) {
        micros.append(line.toDouble());
    }
    // The sender's first line is its time in microseconds. 32 megabytes are 32 * 8 * 1.048576 =
    // 268.4 megabits; sent in 2000000 microseconds, they make 134.2 Mbit/s.
    return Figures{megabytes * 8.0 * 1.048576 / (sent.first().toDouble() / 1e6),
                   percentile(micros, 0.5), percentile(micros, 0.99)};
}

// `ws` for the Node bridge, fetched with npm into the build tree before the lab cuts this
// process off from the network.
QString prepareNode() {
    const QString modules = QStringLiteral(QVARN_BENCH_NODE_MODULES);
    // An empty string means ready; any other text is the reason for leaving the Node path out. A
    // package left by an earlier run is enough.
    if (QFileInfo::exists(modules + "/node_modules/ws/package.json")) {
        return {};
    }
    const QString npm = QStandardPaths::findExecutable("npm");
    if (QStandardPaths::findExecutable("node").isEmpty() || npm.isEmpty()) {
        return "node or npm is not installed (apt-get install nodejs npm)";
    }
    QDir().mkpath(modules);
    const int code =
        QProcess::execute(npm, {"install", "--prefix", modules, "--no-audit", "--no-fund", "ws@8"});
    return code == 0 ? QString() : QString("npm could not install the ws package");
}

// Takes one VPN service through the paths, one run at a time: connect raises the tunnel, measure
// uses it, then disconnect and stopNode clear the way for the next path. The service is a
// process-wide instance, so only one Bench may exist at a time, and the lab must outlive it.
class Bench {
public:
    explicit Bench(NetLab& lab) : _lab(lab) {
        QFile wintun(_host.exeFolder() + "/wintun.dll");
        _valid = _host.isValid() && wintun.open(QIODevice::WriteOnly) &&
                 wintun.write("WINTUN") == 6 && _host.installEngine("stelm.exe") &&
                 _host.installEngine("amneziawg.exe");
        // Done even when the setup above failed, because the destructor asks for the instance in
        // any case.
        VpnService::resetInstance(VpnPlatform{.processRunner = std::make_shared<QtProcessRunner>(),
                                              .systemInfo = _host.systemInfo(),
                                              .sleeper = std::make_shared<TimerSleeper>()});
    }
    ~Bench() {
        // Disconnect needs the service, and Node may still carry the tunnel's traffic, so the
        // order is tunnel, Node, instance. This also clears up after a failed connect, where run
        // returns early.
        runTask(VpnService::instance().disconnect(), 60000);
        stopNode();
        VpnService::clearInstance();
    }
    bool valid() const { return _valid; }

    std::optional<Figures> run(const QString& path, int megabytes, int roundTrips) {
        if (!connect(path)) {
            std::fprintf(stderr, "%s: the tunnel did not come up\n", qPrintable(path));
            return std::nullopt;
        }
        const std::optional<Figures> figures = measure(megabytes, roundTrips);
        runTask(VpnService::instance().disconnect(), 60000);
        stopNode();
        return figures;
    }

private:
    // Direct and node use the same plain kind of tunnel and differ in the endpoint within the
    // link: the server's own, or the loopback port where Node listens. Only bridge uses the white
    // kind and gets the relay's URL.
    bool connect(const QString& path) {
        const LabServer& server = _lab.server(1);
        QString endpoint = server.endpoint();
        if (path == "node") {
            // The engine pins nothing for a loopback endpoint: the relay's route stays on the
            // uplink by hand, as our bridge's pin does it.
            QProcess::execute("ip", {"route", "replace", server.address + "/32", "via",
                                     kUplinkGateway, "dev", kUplinkName});
            // Set before Node starts, so that stopNode removes the route even when startNode
            // fails.
            _relayRouteByHand = true;
            const quint16 port = startNode(server.relayUrl());
            if (port == 0) {
                return false;
            }
            endpoint = QString("127.0.0.1:%1").arg(port);
        }
        TunnelConfigDto config;
        config.kind = path == "bridge" ? "stelmwhite" : "stelm";
        config.server_endpoint = server.endpoint();
        // The keys are percent-encoded because base64 may hold +, / and =, which have meanings of
        // their own in a query. All four values go into one arg call: chained calls would take the
        // %2 of an encoded %2F for a place marker and corrupt the key.
        config.stelm_link =
            QString("stelm://bench@%1?private_key=%2&public_key=%3&client_ip=%4/32")
                .arg(endpoint,
                     QString::fromLatin1(QUrl::toPercentEncoding(_lab.clientPrivateKey())),
                     QString::fromLatin1(QUrl::toPercentEncoding(server.publicKey)),
                     server.clientAddress());
        if (path == "bridge") {
            config.stelm_ws_url = server.relayUrl();
        }
        const TaskOutcome<void> outcome = runTask(VpnService::instance().connect(config), 60000);
        return outcome.finished && !outcome.error;
    }

    // Returns the UDP port that the Node bridge announces, or 0 on failure. A first line of "udp
    // 40123" gives 40123; another text, an early exit or ten seconds of silence gives 0.
    quint16 startNode(const QString& url) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NODE_PATH", QStringLiteral(QVARN_BENCH_NODE_MODULES) + "/node_modules");
        _node.setProcessEnvironment(environment);
        _node.start(QStandardPaths::findExecutable("node"),
                    {QStringLiteral(QVARN_BENCH_NODE_BRIDGE), url});
        spinUntil([&] { return _node.canReadLine() || _node.state() == QProcess::NotRunning; },
                  10000);
        const QString line = QString::fromLatin1(_node.readLine()).trimmed();
        return line.startsWith("udp ") ? static_cast<quint16>(line.mid(4).toUInt()) : 0;
    }

    void stopNode() {
        if (_node.state() != QProcess::NotRunning) {
            // Closing its input leaves the program three seconds to end by itself; after that it
            // is killed. Either way the same QProcess can be started again in the next round.
            _node.closeWriteChannel();
            if (!_node.waitForFinished(3000)) {
                _node.kill();
                _node.waitForFinished();
            }
        }
        // The flag lets stopNode run after every path and again from the destructor, deleting the
        // route only when connect has added it.
        if (_relayRouteByHand) {
            QProcess::execute("ip", {"route", "del", _lab.server(1).address + "/32"});
            _relayRouteByHand = false;
        }
    }

    NetLab& _lab;
    WinHost _host;
    QProcess _node;
    bool _relayRouteByHand = false;
    bool _valid = false;
};

double median(QList<double> values) {
    return percentile(std::move(values), 0.5);
}

// Above 1 is faster than the baseline: 450 against 600 gives 0.75. A baseline of 0, from a path
// without finished rounds, gives a dash.
QString ratio(double value, double baseline) {
    return baseline > 0 ? QString::number(value / baseline, 'f', 2) : QString("-");
}

}  // namespace

int main(int argc, char** argv) {
    const int megabytes = argc > 1 ? QString(argv[1]).toInt() : 32;
    const int roundTrips = argc > 2 ? QString(argv[2]).toInt() : 500;
    const QString unavailable = unavailableReason();
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(unavailable));
        return 1;
    }
    QStringList paths = {"direct", "bridge", "node"};
    const QString nodeMissing = prepareNode();
    if (!nodeMissing.isEmpty()) {
        std::printf("no Node column: %s\n", qPrintable(nodeMissing));
        paths.removeAll("node");
    }
    QString error;
    std::unique_ptr<NetLab> lab = NetLab::build(&error);
    if (!lab || !lab->startInternetPeer({"sink", kWebHost, QString::number(kSinkPort)}) ||
        !lab->startInternetPeer({"echo", kWebHost, QString::number(kEchoPort)}) ||
        !lab->enterClient(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.isEmpty() ? "the lab did not start" : error));
        return 1;
    }
    // Set before Bench exists, so that programs started from here on inherit these values unless
    // given an environment of their own.
    qputenv(winhost::kRealNetworkVariable, "1");
    qputenv(winhost::kResolverFileVariable, lab->resolverFile().toLocal8Bit());
    qputenv(winhost::kUplinkVariable, kUplinkName);
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        QLoggingCategory::setFilterRules("default.debug=false");
        Bench bench(*lab);
        QMap<QString, QList<Figures>> rounds;
        for (int round = 0; round < kRounds && bench.valid(); ++round) {
            for (const QString& path : paths) {
                if (const std::optional<Figures> figures = bench.run(path, megabytes, roundTrips)) {
                    rounds[path].append(*figures);
                } else {
                    // A failed run adds no figures and makes the exit code 1, but the other runs
                    // go on; medians then rest on the rounds that succeeded.
                    result = 1;
                }
            }
        }
        // Each field gets its own median, so the numbers in one row may come from different
        // rounds. A path without finished rounds has an empty list and shows 0.
        const auto medianOf = [&](const QString& path, double Figures::*field) {
            QList<double> values;
            for (const Figures& figures : rounds.value(path)) {
                values.append(figures.*field);
            }
            return median(values);
        };
        std::printf("%d MB per transfer, %d round trips of 64 bytes, medians of %d rounds\n",
                    megabytes, roundTrips, kRounds);
        std::printf("path    |  Mbit/s  rtt p50 us  p99 us | /direct  /node\n");
        const double direct = medianOf("direct", &Figures::megabitsPerSecond);
        const double node = medianOf("node", &Figures::megabitsPerSecond);
        for (const QString& path : paths) {
            const double speed = medianOf(path, &Figures::megabitsPerSecond);
            std::printf("%-7s | %7.1f  %10.0f  %6.0f | %7s  %5s\n", qPrintable(path), speed,
                        medianOf(path, &Figures::p50), medianOf(path, &Figures::p99),
                        qPrintable(ratio(speed, direct)), qPrintable(ratio(speed, node)));
        }
    }
    // The block above has destroyed Bench by now; its destructor may still read the server's
    // address from the lab, so the lab must go last.
    lab.reset();
    return result;
}
