#pragma once

// A signed-in app scope with the home screen shown, over the real connect flow, VPN service and
// engines on the simulated Windows host, with every program run bounded by `toolLimit`. The
// automatic mode's health probe reaches a loopback listener that stands for the internet while
// the tunnel carries traffic.

#include <QFile>
#include <QTcpServer>
#include <chrono>
#include <cstdio>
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

namespace qvarn::test {

// The look-alikes' floods reach the debug log line by line; the run's output stays readable.
inline void quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg) {
        fprintf(stderr, "%s\n", qPrintable(message.left(300)));
    }
}

struct Engine {
    QString name;        // the row's name
    QString serverType;  // what the stand-in hands out for it
    QString program;     // the file next to the client
    QString image;       // the running look-alike's file name; empty: a tunnel service
};

struct Fixture : ScopeFixture {
    // engineWaits: the sleeper of the engines' own waits; the recording one when none.
    Fixture(const Engine& engine, std::chrono::milliseconds toolLimit,
            std::shared_ptr<Sleeper> engineWaits = nullptr)
        : engine(engine) {
        // Every program run of the engines is bounded by toolLimit.
        VpnService::resetInstance(
            VpnPlatform{.processRunner = tunnel.runner,
                        .systemInfo = tunnel.system,
                        .sleeper = engineWaits ? engineWaits : tunnel.sleeper,
                        .awgLimits = {.toolTimeout = toolLimit},
                        .stelmLimits = {.toolTimeout = toolLimit},
                        .singBoxLimits = {.checkTimeout = toolLimit, .toolTimeout = toolLimit}});
        tunnel.host.setMaxLifetimeMs(20000);
        internet.listen(QHostAddress::LocalHost, 0);
        started = started && internet.isListening();
        signIn({.email = "ann@example.test",
                .password = "secret1",
                .subscription = backend::Subscription{}});
        // The AmneziaWG tunnel's gateway is probed first: on loopback, where nothing answers.
        bed.backend.setTunnelSubnet("127.77.0.");
        bed.backend.addServer({.code = "S1",
                               .country = "Testland",
                               .city = "Alpha",
                               .endpoint = "127.0.0.88:443",
                               .type = engine.serverType,
                               .availableTransports = {"tcp"}});
        settings->setText("qv_theme_mode", "dark");
        settings->setInteger("auto_fail_threshold", 1);

        overrides.timers = timers;
        probeInternetAt(internet.serverPort());
        started = started && buildSignedIn();
        ui.go("/home");
        screen.attach(*scope, ui);
        QObject::connect(
            &scope->autoModeStatusProvider(), &AutoModeStatusNotifier::changed, scope.get(),
            [this] {
                statuses.append(autoModePhaseName(scope->autoModeStatusProvider().state().phase));
            });
    }
    ~Fixture() {
        scope->autoModeProvider().noteManualDisconnect();
        runTask(VpnService::instance().disconnect());
        QCoreApplication::processEvents();
    }

    void tap() { awaitTask(screen.toggle()); }
    QString connectError() const {
        for (const DialogRequest& dialog : ui.dialogs) {
            if (dialog.title == "Ошибка подключения") {
                return dialog.text;
            }
        }
        return {};
    }
    VpnState state() const { return VpnService::instance().state(); }
    int running() const {
        return engine.image.isEmpty() ? 0 : tunnel.host.runningProcesses(engine.image).size();
    }
    bool serviceInstalled() const { return tunnel.host.service("awg0").has_value(); }
    // The tunnel program stops on its own, the way a crash looks from outside.
    void kill() {
        if (engine.image.isEmpty()) {
            QFile::remove(tunnel.host.stateFolder() + "/services/awg0.json");
        } else {
            tunnel.host.endProcesses(engine.image, 3);
            spinUntil([&] { return running() == 0; });
        }
        // Nothing passes through the tunnel any more.
        internet.close();
    }

    Engine engine;
    VpnTestHost& tunnel = useHost();
    QTcpServer internet;  // what the health probe reaches while the tunnel carries traffic
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    RecordingUiHost ui;
    HomeScreenState screen;
    QStringList statuses;
};

}  // namespace qvarn::test
