// Load on the connection state machine: seeded random sequences of taps on the connect control,
// server changes, tunnel deaths, failing and recovering health checks and passing time, over the
// real home screen state, VPN service, engines and automatic mode on the simulated Windows host.
// Every sequence must end with at most one engine running, the published state matching what
// runs, the automatic mode idle or monitoring, and nothing left once the user disconnects.

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>
#include <memory>

#include "connection/auto_mode.h"
#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "screens/home/home_screen.h"
#include "session/session.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"
#include "support/vpn_test_host.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

// The public resolver the health check reaches: a loopback listener that can be taken away and
// brought back on the same port. The port lies below the ephemeral range, so nothing else is
// handed it while it is closed.
class HealthTarget {
public:
    HealthTarget() {
        QRandomGenerator random = QRandomGenerator::securelySeeded();
        for (int attempt = 0; attempt < 50 && !_server.isListening(); ++attempt) {
            _port = static_cast<quint16>(20000 + random.bounded(10000));
            _server.listen(QHostAddress::LocalHost, _port);
        }
    }
    bool valid() const { return _server.isListening(); }
    quint16 port() const { return _port; }
    void setReachable(bool reachable) {
        if (!reachable) {
            _server.close();
        } else if (!_server.isListening()) {
            _server.listen(QHostAddress::LocalHost, _port);
        }
    }

private:
    QTcpServer _server;
    quint16 _port = 0;
};

// One of each engine's servers on the backend stand-in, a signed-in account with a
// subscription, and the home screen over the app scope.
struct Machine : ScopeFixture {
    Machine() {
        if (!started || !health.valid()) {
            return;
        }
        // The AmneziaWG gateway the health check tries first lies on loopback, where nothing
        // answers: the verdict is the health target's.
        bed.backend.setTunnelSubnet("127.0.8.");
        signIn({.email = "load@example.test", .subscription = backend::Subscription{}});
        bed.addServerOfEachKind();
        overrides.timers = timers;
        overrides.pingOptions = PingOptions{200ms, 1};
        overrides.healthProbeOptions = HealthProbeOptions{.tcpLimit = 500ms, .gatewayPort = 1};
        probeInternetAt(health.port());
        if (!buildSignedIn()) {
            return;
        }
        servers = awaitTask(scope->serversFutureProvider().get());
        ui.go("/home");
        screen.attach(*scope, ui);
        ready = servers.size() == 3;
    }
    // Nothing may run on once the scope is gone: whatever is under way ends first.
    ~Machine() {
        if (scope) {
            scope->autoModeProvider().noteManualDisconnect();
            settle();
            runTask(VpnService::instance().disconnect());
            QCoreApplication::processEvents();
        }
    }

    AutoModeController& autoMode() { return scope->autoModeProvider(); }

    // Tunnels up now: the look-alike engine processes and AmneziaWG's tunnel service.
    QStringList runningTunnels() const {
        QStringList running;
        for (qsizetype i = 0; i < tunnel.host.runningProcesses("stelm.exe").size(); ++i) {
            running.append("stelm");
        }
        for (qsizetype i = 0; i < tunnel.host.runningProcesses("sing-box.exe").size(); ++i) {
            running.append("vless");
        }
        if (tunnel.host.service("awg0")) {
            running.append("awg");
        }
        return running;
    }

    // The service reports a tunnel that no longer runs.
    bool tunnelLost() const {
        return VpnService::instance().state() == VpnState::connected && runningTunnels().isEmpty();
    }

    // Health checks pass only through a live tunnel while the network works.
    void passTime() {
        health.setReachable(networkWorks && runningTunnels().size() == 1);
        timers->fireAll();
    }

    // Quiet, and still quiet a moment later: a health probe or a state on its way through the
    // event loop has landed by then. A recovery that fails over through every server takes a
    // while on a loaded machine (each attempt starts several programs), hence the long limit.
    bool settle() {
        for (int round = 0; round < 20; ++round) {
            if (!spinUntil([this] { return quiet(); }, 90'000)) {
                return false;
            }
            QTest::qWait(50);
            if (quiet()) {
                return true;
            }
        }
        return false;
    }

    // Nothing is on its way: no attempt, no recovery, no tap being handled.
    bool quiet() {
        const VpnState state = VpnService::instance().state();
        return state != VpnState::connecting && autoMode().runsUnderWay() == 0 && !screen.busy();
    }

    VpnTestHost& tunnel = useHost();
    HealthTarget health;
    bool networkWorks = true;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    RecordingUiHost ui;
    HomeScreenState screen;
    QList<ServerDto> servers;
    bool ready = false;
};

enum class Step { tap, chooseServer, chooseAuto, tunnelDies, healthFails, healthRecovers, time };

Step randomStep(QRandomGenerator& random) {
    // Taps and passing time are the most common; deaths and health changes rarer.
    static const Step weighted[] = {
        Step::tap,        Step::tap,        Step::tap,         Step::chooseServer,
        Step::chooseAuto, Step::tunnelDies, Step::healthFails, Step::healthRecovers,
        Step::time,       Step::time,       Step::time};
    return weighted[random.bounded(int(std::size(weighted)))];
}

void perform(Machine& machine, Step step, QRandomGenerator& random) {
    switch (step) {
        case Step::tap:
            // The control takes no taps while it shows a connection under way.
            if (machine.screen.buttonState() != VpnState::connecting) {
                machine.screen.tapConnect();
            }
            break;
        case Step::chooseServer:
            machine.scope->selectedServerProvider().set(
                machine.servers.at(random.bounded(int(machine.servers.size()))));
            break;
        case Step::chooseAuto:
            machine.scope->selectedServerProvider().set(std::nullopt);
            break;
        case Step::tunnelDies:
            machine.tunnel.host.endProcesses("stelm.exe", 1);
            machine.tunnel.host.endProcesses("sing-box.exe", 1);
            break;
        case Step::healthFails:
            machine.networkWorks = false;
            break;
        case Step::healthRecovers:
            machine.networkWorks = true;
            break;
        case Step::time:
            machine.passTime();
            break;
    }
}

QString expectedWord(VpnState state) {
    switch (state) {
        case VpnState::disconnected:
            return "НЕ ПОДКЛЮЧЕНО";
        case VpnState::connecting:
            return "СОЕДИНЯЕМ…";
        case VpnState::connected:
            return "ЗАЩИЩЕНО";
        case VpnState::error:
            return "ОШИБКА";
    }
    return {};
}

}  // namespace

class TestConnectLoad : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void randomSequencesEndInAConsistentState_data() {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {1u, 7u, 2026u}) {
            QTest::addRow("seed %u", seed) << seed;
        }
    }
    void randomSequencesEndInAConsistentState() {
        QFETCH(quint32, seed);
        Machine machine;
        QVERIFY(machine.ready);
        QRandomGenerator random(seed);

        // Bounded in time for slow (sanitizer) builds; the sequence is the same for a seed.
        constexpr int wantedSteps = 100;
        constexpr int minimumSteps = 40;
        constexpr qint64 budgetMs = 10'000;
        QElapsedTimer elapsed;
        elapsed.start();
        QStringList trail;
        int steps = 0;
        for (; steps < wantedSteps && (steps < minimumSteps || elapsed.elapsed() < budgetMs);
             ++steps) {
            const Step step = randomStep(random);
            trail.append(QString::number(int(step)));
            perform(machine, step, random);
            // The next step comes while this one may still be under way.
            QTest::qWait(random.bounded(25));
        }
        const QString where = QStringLiteral("seed %1, steps %2").arg(seed).arg(trail.join(""));

        // Let everything under way finish; nothing may keep going on its own. The network
        // works from here on, and time passes until the automatic mode has noticed a tunnel
        // that died (the service does not watch its tunnels).
        machine.networkWorks = true;
        QVERIFY2(machine.settle(), qPrintable(where));
        QTest::qWait(300);  // a look-alike asked to end needs about 100 ms
        QVERIFY2(machine.settle(), qPrintable(where));
        for (int round = 0; round < 10 && machine.tunnelLost(); ++round) {
            machine.passTime();
            QVERIFY2(machine.settle(), qPrintable(where));
        }

        const VpnState state = VpnService::instance().state();
        const QStringList running = machine.runningTunnels();
        const AutoModePhase phase = machine.scope->autoModeStatusProvider().state().phase;
        const QString seen =
            QStringLiteral("%1: service %2 (%3), running [%4], automatic mode %5%6")
                .arg(where, vpnStateName(state),
                     VpnService::instance().currentConfig()
                         ? VpnService::instance().currentConfig()->kind
                         : QString("-"),
                     running.join(", "), autoModePhaseName(phase),
                     machine.autoMode().userStopped() ? " (user stopped)" : "");
        QVERIFY2(running.size() <= 1, qPrintable(seen));
        if (state == VpnState::connected) {
            QVERIFY2(running == QStringList{VpnService::instance().currentConfig()->kind},
                     qPrintable(seen));
        } else {
            QVERIFY2(running.isEmpty(), qPrintable(seen));
        }
        QCOMPARE(machine.screen.stateWord(), expectedWord(state));
        QVERIFY2(phase == AutoModePhase::idle || phase == AutoModePhase::monitoring ||
                     (phase == AutoModePhase::exhausted && state != VpnState::connected),
                 qPrintable(seen));
        QVERIFY2((phase == AutoModePhase::monitoring) ==
                     (state == VpnState::connected && !machine.autoMode().userStopped()),
                 qPrintable(seen));

        // The user ends it: nothing of any tunnel is left.
        if (state == VpnState::connected) {
            machine.screen.tapConnect();
        }
        QVERIFY2(spinUntil(
                     [&] {
                         return machine.quiet() &&
                                VpnService::instance().state() != VpnState::connected;
                     },
                     90'000),
                 qPrintable(where));
        QVERIFY2(spinUntil([&] { return machine.runningTunnels().isEmpty(); }),
                 qPrintable(where + ": " + machine.runningTunnels().join(", ")));
        qInfo("%s: %d steps, ended %s", qPrintable(where.left(8)), steps,
              qPrintable(vpnStateName(state)));
    }
};

QTEST_GUILESS_MAIN(TestConnectLoad)
#include "tst_connect_load_e2e.moc"
