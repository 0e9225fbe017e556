// The white-mode bridge against a peer: datagrams per second and round-trip latency through
// UDP -> bridge -> WebSocket -> echo relay -> WebSocket -> bridge -> UDP, at 64 and 1280 bytes,
// for a plain UDP echo (the baseline), our bridge and the bridge a user could run instead (Node
// with the `ws` package), all in the same run. The echo relay and the Node bridge run in
// processes of their own, and the sender runs on a thread of its own with blocking sockets, the
// way stelm.exe would sit beside the client. Everything stays on 127.0.0.1.
//
// A fourth path floods the relay itself over WebSocket, with no bridge: its ceiling shows
// whether the relay limits what the bridges reach through it.
//
// Goals: at 64 bytes our bridge carries at least 0.5 x the direct echo's and 1.5 x the Node
// bridge's datagrams per second, with a p99 round trip no worse than the Node bridge's; at
// 1280 bytes at least 0.8 x direct and 2 x Node, with a p99 at most 100 us over direct's.
//
//   build/bench/bench/bridge_throughput [round trips] [datagrams] [qt]
//
// The echo relay runs on plain sockets; "qt" puts it on Qt's WebSocket server instead.
//
// Node and `ws` come from Debian's nodejs/npm and npm; `ws` is installed into the build tree on
// the first run. Without them the Node column is skipped with a line saying why.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <qcoro/qcorotask.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process_runner.h"
#include "support/platform_doubles.h"
#include "support/winhost/winhost.h"
#include "vpn/stelm/stelm_windows.h"

using namespace qvarn;

namespace {

struct Figures {
    double datagramsPerSecond = 0;
    double medianUs = 0;
    double p99Us = 0;
    int lost = 0;
};

// One path's samples over several rounds.
struct Samples {
    std::vector<qint64> rttNs;
    std::vector<double> datagramsPerSecond;
    int lost = 0;

    void add(const Samples& round) {
        rttNs.insert(rttNs.end(), round.rttNs.begin(), round.rttNs.end());
        datagramsPerSecond.insert(datagramsPerSecond.end(), round.datagramsPerSecond.begin(),
                                  round.datagramsPerSecond.end());
        lost += round.lost;
    }

    // Round trips pooled; throughput as the median round, so one disturbed round does not
    // decide it.
    Figures figures() const {
        Figures figures;
        std::vector<qint64> rtt = rttNs;
        std::sort(rtt.begin(), rtt.end());
        if (!rtt.empty()) {
            figures.medianUs = static_cast<double>(rtt[rtt.size() / 2]) / 1000.0;
            figures.p99Us =
                static_cast<double>(rtt[std::min(rtt.size() - 1, rtt.size() * 99 / 100)]) / 1000.0;
        }
        std::vector<double> rates = datagramsPerSecond;
        std::sort(rates.begin(), rates.end());
        figures.datagramsPerSecond = rates.empty() ? 0 : rates[rates.size() / 2];
        figures.lost = lost;
        return figures;
    }
};

// Floods a path with a bounded window of datagrams and times single round trips, with
// blocking calls on its own thread so that it never shares an event loop with the bridge.
class Flood {
public:
    virtual ~Flood() = default;

    Samples measure(int size, int roundTrips, int datagrams) {
        Samples samples;
        const std::vector<char> payload(static_cast<size_t>(size), 'q');
        // Warm up the whole path (the bridge learns its peer from the first datagram).
        for (int i = 0; i < 50; ++i) {
            send(payload);
            receive(1000);
        }
        QElapsedTimer clock;
        for (int i = 0; i < roundTrips; ++i) {
            clock.start();
            send(payload);
            if (!receive(2000)) {
                ++samples.lost;
                continue;
            }
            samples.rttNs.push_back(clock.nsecsElapsed());
        }

        // Throughput with a bounded window, so no socket buffer overflows on the way.
        constexpr int kWindow = 32;
        int sent = 0;
        int received = 0;
        clock.start();
        while (received < datagrams) {
            while (sent < datagrams && sent - received < kWindow) {
                send(payload);
                ++sent;
            }
            if (!receive(200)) {
                break;  // nothing came back for a while: the rest in flight is lost
            }
            ++received;
        }
        samples.datagramsPerSecond.push_back(received /
                                             (static_cast<double>(clock.nsecsElapsed()) / 1e9));
        samples.lost += sent - received;
        return samples;
    }

protected:
    virtual void send(const std::vector<char>& payload) = 0;
    virtual bool receive(int limitMs) = 0;

    // Sets the receive time limit of a blocking socket, when it changed.
    void limitReceive(int descriptor, int limitMs) {
        if (limitMs != _limitMs) {
            timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            _limitMs = limitMs;
        }
    }

private:
    int _limitMs = -1;
};

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Plays stelm.exe: one UDP socket that sends to the bridge's port and takes the answers. A
// bridge answers only the first local peer that spoke to it, so every round of a path speaks
// from the same port: `localPort` is 0 before the first round and that round's port after it.
class Sender final : public Flood {
public:
    Sender(quint16 port, quint16& localPort)
        : _descriptor(::socket(AF_INET, SOCK_DGRAM, 0)), _target(loopback(port)) {
        sockaddr_in local = loopback(localPort);
        ::bind(_descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(_descriptor, reinterpret_cast<sockaddr*>(&local), &length);
        localPort = ntohs(local.sin_port);
        const int buffer = 4 * 1024 * 1024;
        ::setsockopt(_descriptor, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    ~Sender() override { ::close(_descriptor); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

private:
    void send(const std::vector<char>& payload) override {
        ::sendto(_descriptor, payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr*>(&_target), sizeof _target);
    }

    bool receive(int limitMs) override {
        limitReceive(_descriptor, limitMs);
        char buffer[65536];
        return ::recv(_descriptor, buffer, sizeof buffer, 0) >= 0;
    }

    int _descriptor;
    sockaddr_in _target;
};

// Speaks WebSocket to the echo relay itself, with no bridge in between: the most the relay
// can carry, to tell whether it is what limits the bridges measured through it. Binary frames
// out with a mask, as a client must send them; the relay's unmasked frames back.
class RelayClient final : public Flood {
public:
    RelayClient(quint16 port, quint16& /*localPort*/)
        : _descriptor(::socket(AF_INET, SOCK_STREAM, 0)) {
        const sockaddr_in relay = loopback(port);
        const int noDelay = 1;
        ::setsockopt(_descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        _open =
            ::connect(_descriptor, reinterpret_cast<const sockaddr*>(&relay), sizeof relay) == 0 &&
            handshake(port);
    }
    ~RelayClient() override { ::close(_descriptor); }
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    bool open() const { return _open; }

private:
    bool handshake(quint16 port) {
        const QByteArray request = QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:") +
                                   QByteArray::number(port) +
                                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n\r\n";
        ::send(_descriptor, request.constData(), static_cast<size_t>(request.size()), 0);
        limitReceive(_descriptor, 5000);
        while (!_received.contains("\r\n\r\n")) {
            if (!fill()) {
                return false;
            }
        }
        const qsizetype end = _received.indexOf("\r\n\r\n") + 4;
        const bool switched = _received.startsWith("HTTP/1.1 101");
        _received.remove(0, end);
        return switched;
    }

    void send(const std::vector<char>& payload) override {
        const size_t size = payload.size();
        size_t header = 0;
        _frame.resize(size + 8);
        _frame[header++] = static_cast<char>(0x82);  // final frame, binary
        if (size <= 125) {
            _frame[header++] = static_cast<char>(0x80 | size);
        } else {
            _frame[header++] = static_cast<char>(0x80 | 126);
            _frame[header++] = static_cast<char>(size >> 8);
            _frame[header++] = static_cast<char>(size & 0xFF);
        }
        // A zero mask leaves the bytes as they are, so the frame costs the relay its usual
        // unmasking and this side no work.
        std::memset(_frame.data() + header, 0, 4);
        header += 4;
        std::memcpy(_frame.data() + header, payload.data(), size);
        ::send(_descriptor, _frame.data(), header + size, 0);
    }

    bool receive(int limitMs) override {
        limitReceive(_descriptor, limitMs);
        for (;;) {
            if (_received.size() >= 2) {
                const auto length = static_cast<unsigned char>(_received[1]) & 0x7F;
                const qsizetype header = length == 126 ? 4 : 2;
                if (_received.size() >= header) {
                    const qsizetype payload =
                        length == 126 ? (static_cast<unsigned char>(_received[2]) << 8) |
                                            static_cast<unsigned char>(_received[3])
                                      : length;
                    if (_received.size() >= header + payload) {
                        _received.remove(0, header + payload);
                        return true;
                    }
                }
            }
            if (!fill()) {
                return false;
            }
        }
    }

    bool fill() {
        char buffer[65536];
        const ssize_t count = ::recv(_descriptor, buffer, sizeof buffer, 0);
        if (count <= 0) {
            return false;
        }
        _received.append(buffer, count);
        return true;
    }

    int _descriptor;
    bool _open = false;
    QByteArray _received;
    std::vector<char> _frame;
};

// Runs the sender on its own thread while this thread's event loop keeps our bridge going.
template <typename Client = Sender>
Samples measureOffThread(quint16 port, quint16& localPort, int size, int roundTrips,
                         int datagrams) {
    Samples figures;
    QEventLoop loop;
    std::atomic<bool> done = false;
    std::thread sender([&] {
        Client client(port, localPort);
        figures = client.measure(size, roundTrips, datagrams);
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!done) {
        loop.exec();
    }
    sender.join();
    return figures;
}

// A helper process that prints one line of "name port" pairs when it is ready.
struct Peer {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QStringList ready;

    bool start(const QString& program, const QStringList& arguments, int limitMs,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        if (!process->waitForStarted(limitMs)) {
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (!process->canReadLine()) {
            const qint64 left = limitMs - waited.elapsed();
            if (left <= 0 || !process->waitForReadyRead(static_cast<int>(left))) {
                return false;
            }
        }
        ready = QString::fromUtf8(process->readLine()).simplified().split(' ');
        return true;
    }

    quint16 port(const QString& name) const {
        const qsizetype at = ready.indexOf(name);
        return at >= 0 && at + 1 < ready.size() ? static_cast<quint16>(ready[at + 1].toUInt()) : 0;
    }

    ~Peer() {
        // Closing its input ends the helper; kill only what is still there after that.
        process->closeWriteChannel();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
};

bool runQuietly(const QString& program, const QStringList& arguments, int limitMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(limitMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Finds node and the `ws` package, installing what is missing. Gives the reason when it cannot.
std::optional<QString> prepareNode(const QString& modules, QString& node) {
    node = QStandardPaths::findExecutable(QStringLiteral("node"));
    QString npm = QStandardPaths::findExecutable(QStringLiteral("npm"));
    if ((node.isEmpty() || npm.isEmpty()) &&
        QFileInfo::exists(QStringLiteral("/usr/bin/apt-get"))) {
        std::printf("node or npm missing: trying Debian's nodejs and npm (sudo -n apt-get)\n");
        runQuietly(QStringLiteral("sudo"),
                   {QStringLiteral("-n"), QStringLiteral("apt-get"), QStringLiteral("install"),
                    QStringLiteral("-y"), QStringLiteral("nodejs"), QStringLiteral("npm")},
                   600'000);
        node = QStandardPaths::findExecutable(QStringLiteral("node"));
        npm = QStandardPaths::findExecutable(QStringLiteral("npm"));
    }
    if (node.isEmpty()) {
        return QStringLiteral("node is not installed (apt-get install nodejs npm)");
    }
    if (QFileInfo::exists(modules + QStringLiteral("/node_modules/ws/package.json"))) {
        return std::nullopt;
    }
    if (npm.isEmpty()) {
        return QStringLiteral("npm is not installed, so the ws package cannot be fetched");
    }
    std::printf("installing the ws package into %s\n", qPrintable(modules));
    QDir().mkpath(modules);
    const bool installed = runQuietly(
        npm,
        {QStringLiteral("install"), QStringLiteral("--prefix"), modules,
         QStringLiteral("--no-audit"), QStringLiteral("--no-fund"), QStringLiteral("ws@8")},
        300'000);
    if (!installed ||
        !QFileInfo::exists(modules + QStringLiteral("/node_modules/ws/package.json"))) {
        return QStringLiteral("npm could not install the ws package");
    }
    return std::nullopt;
}

constexpr int kRounds = 5;

bool runUntil(QCoro::Task<> task, const bool& finished, int limitMs) {
    Q_UNUSED(task);
    return test::spinUntil([&] { return finished; }, limitMs);
}

QString ratioText(double value, double baseline) {
    return baseline > 0 ? QString::number(value / baseline, 'f', 2) : QStringLiteral("-");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int roundTrips = argc > 1 ? QString(argv[1]).toInt() : 2000;
    const int datagrams = argc > 2 ? QString(argv[2]).toInt() : 20000;
    // "qt": the echo relay on Qt's WebSocket server instead of plain sockets.
    const QStringList relayKind = argc > 3 ? QStringList{QString(argv[3])} : QStringList{};

    Peer echo;
    const QString echoProgram =
        QCoreApplication::applicationDirPath() + QStringLiteral("/bench_echo_peer");
    if (!echo.start(echoProgram, relayKind, 10000) || echo.port("udp") == 0 ||
        echo.port("ws") == 0) {
        std::fprintf(stderr, "the echo peer did not start (%s)\n", qPrintable(echoProgram));
        return 1;
    }
    const QString url = QStringLiteral("ws://127.0.0.1:%1/").arg(echo.port("ws"));

    // Our bridge, brought up by the engine with the simulated host's tunnel program.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    test::WinHost host;
    if (!host.isValid() || !host.installEngine("stelm.exe")) {
        std::fprintf(stderr, "cannot set up the simulated Windows host\n");
        return 1;
    }
    auto system = host.systemInfo();
    QtProcessRunner runner;
    TimerSleeper sleeper;
    StelmWindows engine(runner, *system, sleeper);
    const QString link = "stelm://k@127.0.0.1:1?private_key=P&public_key=Q&client_ip=10.66.0.7/32";
    bool finished = false;
    bool up = false;
    runUntil(
        [](StelmWindows& stelm, QString l, QString u, bool& done, bool& ok) -> QCoro::Task<> {
            try {
                co_await stelm.connectWhite(l, u);
                ok = true;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "bridge did not come up: %s\n", error.what());
            }
            done = true;
        }(engine, link, url, finished, up),
        finished, 60000);
    if (!up) {
        return 1;
    }

    // The Node bridge against the same relay.
    Peer nodeBridge;
    QString node;
    const QString modules = QStringLiteral(QVARN_BENCH_NODE_MODULES);
    std::optional<QString> nodeMissing = prepareNode(modules, node);
    if (!nodeMissing) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NODE_PATH"), modules + QStringLiteral("/node_modules"));
        if (!nodeBridge.start(node, {QStringLiteral(QVARN_BENCH_NODE_BRIDGE), url}, 20000,
                              environment) ||
            nodeBridge.port("udp") == 0) {
            nodeMissing = QStringLiteral("the Node bridge did not start");
        }
    }

    std::printf(
        "bridge_throughput: %d round trips and %d datagrams per size and path, in %d "
        "rounds taken in turn, 127.0.0.1\n",
        roundTrips, datagrams, kRounds);
    if (nodeMissing) {
        std::printf("Node column skipped: %s\n", qPrintable(*nodeMissing));
    }
    std::printf("%6s %-7s | %10s %9s %9s | %7s %7s | %5s\n", "bytes", "path", "dg/s", "p50 us",
                "p99 us", "/direct", "/node", "lost");
    bool goalsMet = true;
    quint16 directLocalPort = 0, relayLocalPort = 0, bridgeLocalPort = 0, nodeLocalPort = 0;
    for (const int size : {64, 1280}) {
        // The paths take turns, round by round, so a change in the machine's load (other
        // programs running beside the bench) falls on all of them alike.
        Samples directSamples, relaySamples, bridgeSamples, nodeSamples;
        const int roundTripsPerRound = roundTrips / kRounds;
        const int datagramsPerRound = datagrams / kRounds;
        for (int round = 0; round < kRounds; ++round) {
            directSamples.add(measureOffThread(echo.port("udp"), directLocalPort, size,
                                               roundTripsPerRound, datagramsPerRound));
            relaySamples.add(measureOffThread<RelayClient>(echo.port("ws"), relayLocalPort, size,
                                                           roundTripsPerRound, datagramsPerRound));
            bridgeSamples.add(measureOffThread(engine.bridgePort(), bridgeLocalPort, size,
                                               roundTripsPerRound, datagramsPerRound));
            if (!nodeMissing) {
                nodeSamples.add(measureOffThread(nodeBridge.port("udp"), nodeLocalPort, size,
                                                 roundTripsPerRound, datagramsPerRound));
            }
        }
        const Figures direct = directSamples.figures();
        const Figures relay = relaySamples.figures();
        const Figures bridge = bridgeSamples.figures();
        std::optional<Figures> nodeFigures;
        if (!nodeMissing) {
            nodeFigures = nodeSamples.figures();
        }
        const auto row = [&](const char* name, const Figures& f) {
            std::printf("%6d %-7s | %10.0f %9.1f %9.1f | %7s %7s | %5d\n", size, name,
                        f.datagramsPerSecond, f.medianUs, f.p99Us,
                        qPrintable(ratioText(f.datagramsPerSecond, direct.datagramsPerSecond)),
                        nodeFigures ? qPrintable(ratioText(f.datagramsPerSecond,
                                                           nodeFigures->datagramsPerSecond))
                                    : "-",
                        f.lost);
        };
        row("direct", direct);
        row("relay", relay);
        row("bridge", bridge);
        if (nodeFigures) {
            row("node", *nodeFigures);
        }
        // The relay alone must carry well over what the bridges reach through it, or the
        // bridges' figures measure the relay.
        const double bridgeCeiling = relay.datagramsPerSecond / bridge.datagramsPerSecond;
        std::printf("%6d relay  | ceiling %.0f dg/s = %.2f x the bridge%s", size,
                    relay.datagramsPerSecond, bridgeCeiling,
                    bridgeCeiling < 2.0 ? " (within 2 x: the relay may be the limit)" : "");
        if (nodeFigures) {
            std::printf(", %.2f x the Node bridge",
                        relay.datagramsPerSecond / nodeFigures->datagramsPerSecond);
        }
        std::printf("\n");
        // Full-size datagrams are held to more than the small ones.
        const bool fullSize = size >= 1280;
        const double directGoal = fullSize ? 0.8 : 0.5;
        const double nodeGoal = fullSize ? 2.0 : 1.5;
        const double toDirect = bridge.datagramsPerSecond / direct.datagramsPerSecond;
        std::printf("%6d goals  | bridge/direct dg/s %.2f (>= %.2f)", size, toDirect, directGoal);
        goalsMet = goalsMet && toDirect >= directGoal;
        if (fullSize) {
            std::printf(", p99 bridge - direct %.0f us (<= 100)", bridge.p99Us - direct.p99Us);
            goalsMet = goalsMet && bridge.p99Us <= direct.p99Us + 100;
        }
        if (nodeFigures) {
            const double toNode = bridge.datagramsPerSecond / nodeFigures->datagramsPerSecond;
            std::printf(", bridge/node dg/s %.2f (>= %.2f)", toNode, nodeGoal);
            goalsMet = goalsMet && toNode >= nodeGoal;
            if (!fullSize) {
                std::printf(", p99 bridge/node %.2f (<= 1.00)", bridge.p99Us / nodeFigures->p99Us);
                goalsMet = goalsMet && bridge.p99Us <= nodeFigures->p99Us;
            }
        }
        std::printf("\n");
    }
    std::printf("goals %s\n", goalsMet ? "met" : "NOT met");

    bool stopped = false;
    runUntil(
        [](StelmWindows& stelm, bool& done) -> QCoro::Task<> {
            co_await stelm.disconnect();
            done = true;
        }(engine, stopped),
        stopped, 30000);
    return 0;
}
