// The white-mode bridge's cost: datagrams per second and round-trip latency through
// UDP -> bridge -> WebSocket -> echo relay -> WebSocket -> bridge -> UDP, against a plain UDP
// echo measured in the same run, for 64- and 1280-byte datagrams. Everything runs on
// 127.0.0.1; the tunnel program and the Windows tools are the simulated host's look-alikes.
//
//   build/default/bench/bridge_throughput [round trips] [datagrams]

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cstdio>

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

// Sends from one local socket to `port` and measures what comes back.
class Sender {
public:
    explicit Sender(quint16 port) : _port(port) { _socket.bind(QHostAddress::LocalHost, 0); }

    Figures measure(int size, int roundTrips, int datagrams) {
        Figures figures;
        const QByteArray payload(size, 'q');
        QList<qint64> rttNs;
        QElapsedTimer clock;
        for (int i = 0; i < roundTrips; ++i) {
            clock.start();
            send(payload);
            if (!awaitReplies(1, 2000)) {
                ++figures.lost;
                continue;
            }
            rttNs.append(clock.nsecsElapsed());
        }
        std::sort(rttNs.begin(), rttNs.end());
        if (!rttNs.isEmpty()) {
            figures.medianUs = rttNs[rttNs.size() / 2] / 1000.0;
            figures.p99Us =
                rttNs[std::min<qsizetype>(rttNs.size() - 1, rttNs.size() * 99 / 100)] / 1000.0;
        }

        // Throughput with a bounded window, so socket buffers do not overflow.
        constexpr int kWindow = 32;
        int sent = 0;
        int received = 0;
        clock.start();
        while (received < datagrams) {
            while (sent < datagrams && sent - received < kWindow) {
                send(payload);
                ++sent;
            }
            const int got = takeReplies(200);
            if (got == 0) {
                break;  // nothing came back for a while: the rest in flight is lost
            }
            received += got;
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        figures.datagramsPerSecond = received / seconds;
        figures.lost += sent - received;
        return figures;
    }

private:
    void send(const QByteArray& payload) {
        _socket.writeDatagram(payload, QHostAddress::LocalHost, _port);
    }

    bool awaitReplies(int count, int limitMs) {
        int got = 0;
        return test::spinUntil(
            [&] {
                got += drain();
                return got >= count;
            },
            limitMs);
    }

    // Waits until at least one reply arrived or the limit passed; returns how many.
    int takeReplies(int limitMs) {
        int got = 0;
        test::spinUntil(
            [&] {
                got += drain();
                return got > 0;
            },
            limitMs);
        return got;
    }

    int drain() {
        int count = 0;
        while (_socket.hasPendingDatagrams()) {
            _socket.receiveDatagram();
            ++count;
        }
        return count;
    }

    QUdpSocket _socket;
    quint16 _port;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int roundTrips = argc > 1 ? QString(argv[1]).toInt() : 2000;
    const int datagrams = argc > 2 ? QString(argv[2]).toInt() : 20000;

    // Plain UDP echo: the baseline.
    QUdpSocket udpEcho;
    udpEcho.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&udpEcho, &QUdpSocket::readyRead, [&] {
        while (udpEcho.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = udpEcho.receiveDatagram();
            udpEcho.writeDatagram(datagram.data(), datagram.senderAddress(),
                                  static_cast<quint16>(datagram.senderPort()));
        }
    });

    // WebSocket echo relay.
    QWebSocketServer relay(QStringLiteral("bench relay"), QWebSocketServer::NonSecureMode);
    relay.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&relay, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket* client = relay.nextPendingConnection()) {
            client->setParent(&relay);
            QObject::connect(
                client, &QWebSocket::binaryMessageReceived,
                [client](const QByteArray& message) { client->sendBinaryMessage(message); });
        }
    });

    // The bring-up's log lines would only clutter the table.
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
    const QString url = QString("ws://127.0.0.1:%1/").arg(relay.serverPort());
    {
        bool finished = false;
        bool up = false;
        auto bringUp = [](StelmWindows& stelm, QString l, QString u, bool& done,
                          bool& ok) -> QCoro::Task<> {
            try {
                co_await stelm.connectWhite(l, u);
                ok = true;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "bridge did not come up: %s\n", error.what());
            }
            done = true;
        }(engine, link, url, finished, up);
        test::spinUntil([&] { return finished; }, 60000);
        if (!up) {
            return 1;
        }
    }

    std::printf("bridge_throughput: %d round trips and %d datagrams per size, 127.0.0.1\n",
                roundTrips, datagrams);
    std::printf("%6s | %12s %12s %6s | %10s %10s %6s | %10s %10s %6s | %s\n", "bytes",
                "direct dg/s", "bridge dg/s", "ratio", "direct p50", "bridge p50", "ratio",
                "direct p99", "bridge p99", "ratio", "lost (direct/bridge)");
    for (const int size : {64, 1280}) {
        Sender direct(udpEcho.localPort());
        Sender bridged(engine.bridgePort());
        const Figures d = direct.measure(size, roundTrips, datagrams);
        const Figures b = bridged.measure(size, roundTrips, datagrams);
        std::printf(
            "%6d | %12.0f %12.0f %6.3f | %8.1fus %8.1fus %6.2f | %8.1fus %8.1fus %6.2f | %d/%d\n",
            size, d.datagramsPerSecond, b.datagramsPerSecond,
            b.datagramsPerSecond / d.datagramsPerSecond, d.medianUs, b.medianUs,
            b.medianUs / d.medianUs, d.p99Us, b.p99Us, b.p99Us / d.p99Us, d.lost, b.lost);
    }
    std::printf(
        "ratio: bridge figure / direct figure (throughput below 1 and latency above 1 "
        "is the bridge's cost)\n");

    bool stopped = false;
    auto stop = [](StelmWindows& stelm, bool& done) -> QCoro::Task<> {
        co_await stelm.disconnect();
        done = true;
    }(engine, stopped);
    test::spinUntil([&] { return stopped; }, 30000);
    return 0;
}
