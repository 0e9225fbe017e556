// Growth over a long run: connect / disconnect cycles through the real VPN service on the
// simulated Windows host (the four tunnel kinds in turn, white mode through a loopback relay),
// then health ticks of the automatic mode fired by hand against a loopback check page. For each
// phase it prints resident memory and open descriptors after the run against after the first
// ten rounds (goal: within 5 %), and the time per round of the last ten against the first ten
// (goal: flat, about 1).
//
//   build/default/bench/long_run [cycles] [health ticks]      (defaults 1000 and 10000)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "connection/auto_mode.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "resident_memory.h"
#include "scope/app_scope.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/task_runner.h"
#include "support/vpn_test_host.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

int openDescriptors() {
    return static_cast<int>(
        QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

struct Snapshot {
    long rssKb = 0;
    int descriptors = 0;
};

Snapshot snapshot() {
    QCoreApplication::processEvents();
    return {bench::residentKb(), openDescriptors()};
}

// Times `rounds` runs of `round`, keeping the per-round times and the state after the tenth.
struct Phase {
    std::vector<double> ms;
    Snapshot afterTen;
    Snapshot afterAll;
    int failures = 0;

    template <typename Round>
    void run(int rounds, Round round) {
        QElapsedTimer clock;
        for (int i = 0; i < rounds; ++i) {
            clock.start();
            failures += round(i) ? 0 : 1;
            ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            if (i == std::min(rounds, 10) - 1) {
                afterTen = snapshot();
            }
        }
        afterAll = snapshot();
    }

    void print(const char* name, const char* unit) const {
        const size_t n = std::min<size_t>(10, ms.size());
        const double first = std::accumulate(ms.begin(), ms.begin() + n, 0.0) / n;
        const double last = std::accumulate(ms.end() - n, ms.end(), 0.0) / n;
        const double rss = static_cast<double>(afterAll.rssKb) / afterTen.rssKb;
        const double fds = static_cast<double>(afterAll.descriptors) / afterTen.descriptors;
        std::printf("%s: %zu %s, %d failed\n", name, ms.size(), unit, failures);
        std::printf("  resident memory  %8.1f MB after 10, %8.1f MB after all   ratio %.3f %s\n",
                    afterTen.rssKb / 1024.0, afterAll.rssKb / 1024.0, rss,
                    rss <= 1.05 ? "(<= 1.05 met)" : "(<= 1.05 NOT met)");
        std::printf("  open descriptors %8d    after 10, %8d    after all   ratio %.3f %s\n",
                    afterTen.descriptors, afterAll.descriptors, fds,
                    fds <= 1.05 ? "(<= 1.05 met)" : "(<= 1.05 NOT met)");
        std::printf("  time per round   %8.2f ms first 10, %8.2f ms last 10   ratio %.2f\n", first,
                    last, last / first);
        // The mean of each tenth of the run: a steady climb is growth, a lone bump is the
        // machine being busy with something else.
        std::printf("  by tenths (ms)  ");
        const size_t tenth = std::max<size_t>(1, ms.size() / 10);
        for (size_t from = 0; from + tenth <= ms.size(); from += tenth) {
            std::printf(" %.2f", std::accumulate(
                                     ms.begin() + static_cast<std::ptrdiff_t>(from),
                                     ms.begin() + static_cast<std::ptrdiff_t>(from + tenth), 0.0) /
                                     static_cast<double>(tenth));
        }
        std::printf("\n");
    }
};

TunnelConfigDto configOf(const QString& kind, const QString& wsUrl) {
    TunnelConfigDto config;
    config.kind = kind;
    config.device_id = 7;
    config.server_id = 3;
    config.server_endpoint = QStringLiteral("127.0.0.88:443");
    config.stelm_link = QStringLiteral(
        "stelm://KEY@127.0.0.88:443?private_key=PRIV&public_key=PUB&client_ip=10.66.0.7/32");
    config.stelm_ws_url = kind == QLatin1String("stelmwhite") ? wsUrl : QString();
    config.wg_quick = QStringLiteral(
        "[Interface]\nPrivateKey = PRIV=\nAddress = 10.8.0.5/32\n\n"
        "[Peer]\nPublicKey = PUB=\nEndpoint = 127.0.0.88:51820\nAllowedIPs = 0.0.0.0/0\n");
    config.vless_outbound = QStringLiteral(
        "{\"type\":\"vless\",\"server\":\"127.0.0.88\",\"server_port\":443,\"uuid\":\"u-1\"}");
    return config;
}

// A check page on loopback that answers 204 to every request and counts them.
class CheckPage {
public:
    CheckPage() {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) {
                        return;
                    }
                    ++_answered;
                    socket->write(
                        "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: "
                        "close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(_server.serverPort()));
    }
    int answered() const { return _answered; }

private:
    QTcpServer _server;
    int _answered = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? QString(argv[1]).toInt() : 1000;
    const int ticks = argc > 2 ? QString(argv[2]).toInt() : 10000;
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    VpnTestHost box;
    LoopbackRelay relay;
    if (!box.valid) {
        std::fprintf(stderr, "cannot set up the simulated Windows host\n");
        return 1;
    }
    const QStringList kinds = {QStringLiteral("awg"), QStringLiteral("stelm"),
                               QStringLiteral("stelmwhite"), QStringLiteral("vless")};
    Phase connections;
    connections.run(cycles, [&](int i) {
        const TunnelConfigDto config = configOf(kinds[i % kinds.size()], relay.url());
        const bool up =
            !runTask(box.vpn().connect(config)).error && box.vpn().state() == VpnState::connected;
        awaitTask(box.vpn().disconnect());
        // The simulated host's own record of every program run would otherwise grow with the
        // run and be counted against the client.
        box.host.clearLog();
        return up && box.vpn().state() == VpnState::disconnected;
    });

    // The automatic mode watching a connected tunnel: the resolver's port refuses, so every
    // tick asks the check page, over HTTP, the way a probe through a tunnel does.
    CheckPage page;
    AppScopeOverrides overrides;
    overrides.settingsStore = std::make_shared<MemorySettingsStore>();
    overrides.secretStore = std::make_shared<MemorySecretStore>();
    overrides.systemInfo = box.system;
    overrides.processRunner = box.runner;
    overrides.sleeper = box.sleeper;
    auto timers = std::make_shared<ManualTimers>();
    overrides.timers = timers;
    overrides.apiBaseUrl = QStringLiteral("https://127.0.0.1:9");
    PublicEndpoints endpoints;
    endpoints.internetProbeHost = QStringLiteral("127.0.0.1");
    endpoints.internetProbePort = 9;
    endpoints.connectivityCheckUrls = {page.url()};
    overrides.publicEndpoints = endpoints;
    AppScope scope(overrides);
    AutoModeController controller(scope.autoModeContext());
    controller.start();
    TunnelConfigDto watched = configOf(QStringLiteral("awg"), {});
    if (runTask(box.vpn().connect(watched)).error ||
        !spinUntil([&] { return controller.healthTimerArmed(); })) {
        std::fprintf(stderr, "the automatic mode did not start watching the tunnel\n");
        return 1;
    }
    Phase health;
    health.run(ticks, [&](int) {
        const int before = page.answered();
        timers->fire();
        return spinUntil([&] { return page.answered() > before; }, 5000) &&
               controller.healthFailures() == 0;
    });
    controller.dispose();
    awaitTask(box.vpn().disconnect());

    std::printf("long_run on the simulated Windows host, 127.0.0.1 only\n");
    connections.print("connect/disconnect", "cycles (awg, stelm, stelmwhite, vless in turn)");
    health.print("automatic mode health", "ticks");
    return 0;
}
