// Starting with Windows, end to end on the simulated Windows host: the settings switch makes
// the scheduled task and follows it when the user removes it by hand; a start at log-on stays
// in the tray and connects once through the home screen's own control; and a tunnel that
// drops while the window is hidden (its engine died, the health checks found out) is told in
// the tray, and so is its return.

#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "app/client_start.h"
#include "app/qvarn_app.h"
#include "app/tray_controller.h"
#include "connection/auto_mode.h"
#include "platform/settings_store.h"
#include "platform/startup_settings.h"
#include "platform/user_identity.h"
#include "router/router.h"
#include "scope/app_scope.h"
#include "screens/settings/settings_screen.h"
#include "session/session.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"
#include "support/vpn_test_host.h"
#include "support/winhost/winhost_tasks.h"
#include "vpn/vpn_service.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

// The scope's task is this process's user's, by the SID of its token.
const QString kTaskName = QStringLiteral("Qvarn (%1)").arg(currentUserSid());

// The tray of a desktop that has one, recording what it was told.
class RecordingTray final : public TrayIcon {
public:
    bool available() const override { return true; }
    void show() override { shown = true; }
    void setIcon(const QIcon&) override {}
    void setToolTip(const QString&) override {}
    void setToggleItem(const QString&, bool) override {}
    void showMessage(const QString&, const QString& text) override { messages << text; }

    bool shown = false;
    QStringList messages;
};

// The client as the scheduled task starts it: "--autostart", a signed-in account with a
// subscription, one Stelm server, connect at start chosen; the window, the root and the tray
// wired as the entry point wires them.
struct StartAtLogOn : ScopeFixture {
    StartAtLogOn() {
        if (!started) {
            return;
        }
        box.system->arguments = {QStringLiteral("--autostart")};
        signIn({.email = "ann@example.com", .subscription = backend::Subscription{}});
        bed.backend.addServer({.code = "stelm-1",
                               .city = "Хельсинки",
                               .endpoint = "127.0.0.88:443",
                               .type = "stelm"});
        settings->setBoolean(StartupSettingsNotifier::connectOnStartKey, true);
        overrides.timers = timers;
        overrides.pingOptions = PingOptions{200ms, 1};
        probeInternetAt(1);
        build();
        root = std::make_unique<QvarnApp>(*scope);
        window =
            loadClientWindow(*root, engine, startsInTray(box.system->arguments, tray.available()));
        if (window == nullptr) {
            return;
        }
        controller = std::make_unique<TrayController>(
            *scope, tray, *window,
            TrayController::Actions{.runConnectControl = [this] { root->runConnectControl(); },
                                    .quit = [] {}});
        QObject::connect(root.get(), &QvarnApp::started, controller.get(), &TrayController::start);
        ready = true;
    }
    // Nothing may run on once the scope is gone: the tunnel goes down first.
    ~StartAtLogOn() {
        if (scope) {
            scope->autoModeProvider().noteManualDisconnect();
            awaitTask(VpnService::instance().disconnect());
            QCoreApplication::processEvents();
        }
        controller.reset();
    }

    // Stelm engines started so far.
    qsizetype engineStarts() const { return box.host.invocationsOf("stelm").size(); }
    VpnState tunnel() const { return VpnService::instance().state(); }

    VpnTestHost& box = useHost();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<QvarnApp> root;
    RecordingTray tray;
    QQuickWindow* window = nullptr;
    std::unique_ptr<TrayController> controller;
    bool ready = false;
    // Last, so the window and its screens go before the root they were bound to.
    QQmlApplicationEngine engine;
};

}  // namespace

class TestStartupE2e : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void theSwitchMakesTheTaskAndFollowsAHandRemoval() {
        WinHost host;
        ApiTestBed bed;
        QVERIFY(host.isValid() && bed.start());
        auto settings = std::make_shared<MemorySettingsStore>();
        AppScopeOverrides overrides = bed.scopeOverrides();
        overrides.settingsStore = settings;
        overrides.systemInfo = host.systemInfo();
        overrides.processRunner = std::make_shared<QtProcessRunner>();
        AppScope scope(overrides);
        RecordingUiHost ui;
        ui.go("/settings");
        auto open = [&] {
            auto screen = std::make_unique<SettingsScreenState>();
            screen->attach(scope, ui);
            return screen;
        };
        auto settled = [](const SettingsScreenState& screen) {
            return spinUntil([&] { return !screen.launchAtLogonBusy(); });
        };

        auto screen = open();
        QVERIFY(settled(*screen));
        QVERIFY(!screen->launchAtLogon());
        screen->setLaunchAtLogon(true);
        QVERIFY(screen->launchAtLogonBusy());
        QVERIFY(settled(*screen));
        QVERIFY(screen->launchAtLogon());
        const std::optional<WinHostTask> task = scheduledTask(host, kTaskName);
        QVERIFY(task);
        QCOMPARE(task->value("Actions/Exec/Command"), host.clientExecutablePath());
        QCOMPARE(task->value("Actions/Exec/Arguments"), QString("--autostart"));

        // Removed by hand in Task Scheduler: the settings, opened again, say so.
        QVERIFY(removeScheduledTaskByHand(host, kTaskName));
        screen = open();
        QVERIFY(settled(*screen));
        QVERIFY(!screen->launchAtLogon());

        // On and off again: the task goes with the switch.
        screen->setLaunchAtLogon(true);
        QVERIFY(settled(*screen));
        screen->setLaunchAtLogon(false);
        QVERIFY(settled(*screen));
        QVERIFY(!screen->launchAtLogon());
        QVERIFY(scheduledTasks(host).isEmpty());
        QVERIFY(ui.snacks.isEmpty());

        // Refused: the switch stays off and the user is told why.
        host.addRule({.tool = "schtasks",
                      .argsContain = "/Create",
                      .exitCode = 1,
                      .standardError = "ERROR: Access is denied.\r\n"});
        screen->setLaunchAtLogon(true);
        QVERIFY(settled(*screen));
        QVERIFY(!screen->launchAtLogon());
        QCOMPARE(ui.snacks,
                 QStringList{"Не удалось включить автозапуск: schtasks: ERROR: Access is denied."});

        // Connect at start is a stored choice of its own, off until chosen.
        QVERIFY(!screen->connectOnStart());
        screen->setConnectOnStart(true);
        QVERIFY(screen->connectOnStart());
        QCOMPARE(settings->boolean(StartupSettingsNotifier::connectOnStartKey), true);
    }

    void aStartAtLogOnStaysInTheTrayAndConnectsOnce() {
        // Only a start at log-on hides the window, and only where a tray can bring it back.
        QVERIFY(!startsInTray({}, true));
        QVERIFY(!startsInTray({"--autostart"}, false));
        StartAtLogOn f;
        QVERIFY(f.ready);
        QVERIFY(!f.window->isVisible());
        // A window that is never shown draws no frame: the start runs at its limit.
        QVERIFY(f.timers->fire());
        QVERIFY(spinUntil([&] { return f.tunnel() == VpnState::connected; }, 20000));
        QCOMPARE(f.root->router()->currentPath(), QString("/home"));
        QVERIFY(f.tray.shown);
        QVERIFY(!f.window->isVisible());
        QCOMPARE(f.engineStarts(), qsizetype(1));
        // It counts as the user's own connect: the automatic mode looks after the tunnel.
        QVERIFY(!f.scope->autoModeProvider().userStopped());

        // The user disconnects; the home screen shown anew does not connect again.
        f.root->runConnectControl();
        QVERIFY(spinUntil([&] { return f.tunnel() == VpnState::disconnected; }));
        f.root->router()->push("/settings");
        f.root->router()->go("/home");
        QVERIFY(!spinUntil([&] { return f.tunnel() != VpnState::disconnected; }, 500));
        QCOMPARE(f.engineStarts(), qsizetype(1));
        QVERIFY(f.tray.messages.isEmpty());
    }

    void aDropWhileHiddenIsToldAndSoIsTheReturn() {
        StartAtLogOn f;
        QVERIFY(f.ready);
        QVERIFY(f.timers->fire());
        QVERIFY(spinUntil([&] { return f.tunnel() == VpnState::connected; }, 20000));

        // The engine dies. The health checks find that nothing flows any more, and the
        // automatic mode takes the tunnel down and brings it back.
        QCOMPARE(f.box.host.endProcesses("stelm.exe", 1), 1);
        AutoModeController& autoMode = f.scope->autoModeProvider();
        for (int tick = 0; tick < 20 && !autoMode.recovering() && f.engineStarts() == 1; ++tick) {
            const int failures = autoMode.healthFailures();
            QVERIFY(f.timers->fire());
            spinUntil(
                [&] { return autoMode.healthFailures() != failures || autoMode.recovering(); },
                3000);
        }
        QVERIFY(spinUntil(
            [&] { return f.engineStarts() == 2 && f.tunnel() == VpnState::connected; }, 20000));
        QVERIFY(spinUntil([&] { return f.tray.messages.size() == 3; }));
        QCOMPARE(f.tray.messages,
                 (QStringList{"Соединение прервалось — переподключаемся",
                              "Переключились на Хельсинки", "Соединение восстановлено"}));

        // A disconnect the user asks for is no drop.
        f.root->runConnectControl();
        QVERIFY(spinUntil([&] { return f.tunnel() == VpnState::disconnected; }));
        QVERIFY(!spinUntil([&] { return f.tray.messages.size() > 3; }, 300));
    }
};

QTEST_MAIN(TestStartupE2e)
#include "tst_startup_e2e.moc"
