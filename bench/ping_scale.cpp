// Latency probing at scale: one probe run over many loopback servers, mixed in turn: accepting,
// refusing, slow to accept (their first connection attempts go unanswered until the listener
// starts taking connections a little after the run began, so they connect on the system's
// retry about a second in) and never accepting (their probes run into the connection limit),
// against the slowest single probe measured alone in the same program run. When every probe
// overlaps, the run takes about as long as that one probe (goal: at most 1.2 times). Also prints
// the most file descriptors open at once against the process's limit, the local port range, and
// how many descriptors are left open after the run (should be none).
//
//   build/default/bench/ping_scale [servers] [connect limit ms]

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "servers/ping.h"
#include "support/task_runner.h"

using namespace qvarn;

namespace {

int openDescriptors() {
    return static_cast<int>(
        QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// A loopback port whose queue of connections is full and never taken from: further connection
// attempts get no answer at all, as from a host that drops them. `startTaking` empties the queue
// from then on, so attempts retried later get through: a server slow to accept.
struct SilentPort {
    SilentPort() {
        descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(descriptor, 0) != 0 ||
            ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port = ntohs(address.sin_port);
        // The queue holds one connection more than its length; these fill it for good.
        for (int& filler : fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
        }
    }
    void startTaking() {
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
        taker.setInterval(2);
        QObject::connect(&taker, &QTimer::timeout, [this] {
            int accepted;
            while ((accepted = ::accept(descriptor, nullptr, nullptr)) >= 0) {
                ::close(accepted);
            }
        });
        taker.start();
    }
    ~SilentPort() {
        for (const int filler : fillers) {
            ::close(filler);
        }
        ::close(descriptor);
    }

    int descriptor = -1;
    int fillers[2] = {-1, -1};
    quint16 port = 0;
    QTimer taker;
};

int descriptorLimit() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<int>(limit.rlim_cur) : -1;
}

QString localPortRange() {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).simplified()
                                          : QStringLiteral("unknown");
}

// A port that nothing listens on.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

double timeRun(PingNotifier& ping, const QList<ServerDto>& servers) {
    QElapsedTimer timer;
    timer.start();
    test::runTask(ping.probeAll(servers, [](const ServerDto& server) { return server.endpoint; }),
                  600'000);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString(argv[1]).toInt() : 1000;
    const int limitMs = argc > 2 ? QString(argv[2]).toInt() : 2000;
    const int slowMs = argc > 3 ? QString(argv[3]).toInt() : 200;

    QTcpServer accepting;
    accepting.setMaxPendingConnections(count);
    if (!accepting.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "no loopback listener\n");
        return 1;
    }
    QObject::connect(&accepting, &QTcpServer::newConnection, &accepting, [&accepting] {
        while (QTcpSocket* socket = accepting.nextPendingConnection()) {
            socket->close();
            socket->deleteLater();
        }
    });
    SilentPort silent;
    SilentPort slow;
    const quint16 refused = closedPort();
    if (silent.port == 0 || slow.port == 0) {
        std::fprintf(stderr, "no silent port\n");
        return 1;
    }

    const auto endpointFor = [&](int i) {
        const quint16 ports[] = {accepting.serverPort(), refused, slow.port, silent.port};
        return QStringLiteral("127.0.0.1:%1").arg(ports[i % 4]);
    };
    QList<ServerDto> servers;
    for (int i = 0; i < count; ++i) {
        ServerDto server;
        server.id = i + 1;
        server.endpoint = endpointFor(i);
        servers.append(server);
    }
    PingOptions options;
    options.connectLimit = std::chrono::milliseconds(limitMs);
    options.fallbackPort = refused;

    // The slowest single probe: one to the silent port, alone.
    PingNotifier single(options);
    ServerDto slowest;
    slowest.id = 1;
    slowest.endpoint = endpointFor(3);
    const double singleMs = timeRun(single, {slowest});

    const int before = openDescriptors();
    int peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&peak] { peak = std::max(peak, openDescriptors()); });
    sampler.start(5);
    PingNotifier ping(options);
    QTimer::singleShot(slowMs, [&slow] { slow.startTaking(); });
    const double runMs = timeRun(ping, servers);
    sampler.stop();
    QCoreApplication::processEvents();
    const int after = openDescriptors();

    int answered = 0;
    std::vector<int> slowMsSeen;
    for (const auto& [id, latency] : ping.state().results) {
        answered += latency ? 1 : 0;
        if (latency && (id - 1) % 4 == 2) {
            slowMsSeen.push_back(*latency);
        }
    }
    std::sort(slowMsSeen.begin(), slowMsSeen.end());
    const int slowAnswered = static_cast<int>(slowMsSeen.size());
    std::printf(
        "servers %d (accepting, refusing, slow, silent in turn), connect limit %d ms, "
        "slow ones start accepting after %d ms\n",
        count, limitMs, slowMs);
    std::printf("answered %d (slow ones %d of %d, median %d ms)\n", answered, slowAnswered,
                (count + 1) / 4, slowMsSeen.empty() ? -1 : slowMsSeen[slowMsSeen.size() / 2]);
    std::printf("slowest single probe   %8.1f ms\n", singleMs);
    std::printf("run over all servers   %8.1f ms   ratio %.2f (goal <= 1.20)\n", runMs,
                runMs / singleMs);
    std::printf(
        "descriptors: %d before, %d at most during the run, %d after; limit %d; local "
        "ports %s\n",
        before, peak, after, descriptorLimit(), qPrintable(localPortRange()));
    return 0;
}
