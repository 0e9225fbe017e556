// The tray in the real window: the icon and tooltip follow the published tunnel state, the
// connect item runs the home screen's own control, closing hides to the tray (and tells so
// once), and the automatic mode's messages reach a hidden window as tray messages.

#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "app/tray_controller.h"
#include "app/tray_icons.h"
#include "connection/auto_mode.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "platform/url_opener.h"
#include "router/router.h"
#include "screens/qml_shell.h"
#include "session/session.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"
#include "support/scripted_process_runner.h"
#include "vpn/firewall/kill_switch.h"
#include "vpn/firewall/packet_filter.h"
#include "vpn/vpn_service.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

namespace {

// The tray of a desktop that has one (or not), recording what it was told.
class RecordingTray final : public TrayIcon {
public:
    bool available() const override { return hasTray; }
    void show() override { shown = true; }
    void setIcon(const QIcon& value) override { icon = value; }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setToggleItem(const QString& label, bool enabled) override {
        toggleLabel = label;
        toggleEnabled = enabled;
    }
    void showMessage(const QString&, const QString& text) override { messages << text; }
    void setUnblockItem(bool value) override { unblockShown = value; }

    bool hasTray = true;
    bool shown = false;
    QIcon icon;
    QString toolTip;
    QString toggleLabel;
    bool toggleEnabled = false;
    bool unblockShown = false;
    QStringList messages;
};

// What the window starts on: the splash's sequence runs to its end, or it stays on the splash,
// or it ends on the administrator screen or a required update.
enum class Start { normal, heldOnSplash, notAdministrator, requiredUpdate };

struct Fixture : ScopeFixture {
    explicit Fixture(bool signedIn = true, bool hasTray = true, Start start = Start::normal,
                     bool subscribed = false) {
        backend::Account owner{.email = "ann@example.com", .password = "correct-horse"};
        if (subscribed) {
            owner.subscription = backend::Subscription{};
        }
        account = bed.backend.addAccount(owner);
        bed.backend.addServer({.code = "nl-ams-1", .endpoint = "127.0.0.88:443"});
        if (signedIn) {
            bed.signIn(account);
        }
        if (start == Start::requiredUpdate) {
            backend::ReleasePolicy release;
            release.latestVersionCode = 12;
            release.minimumSupportedVersionCode = 11;
            bed.backend.setReleasePolicy(release);
        }
        overrides.timers = std::make_shared<ManualTimers>();
        overrides.urlOpener = std::make_shared<RecordingUrlOpener>();
        overrides.sleeper = sleeper;
        sleeper->setHold(start == Start::heldOnSplash);
        auto programs = std::make_shared<ScriptedProcessRunner>();
        if (start == Start::notAdministrator) {
            auto system = std::make_shared<FixedSystemInfo>();
            system->elevated = false;
            overrides.systemInfo = system;
        }
        overrides.processRunner = programs;
        overrides.filterEngine = [] { return fileFilterEngine(QString()); };
        shell = std::make_unique<QmlShell>(overrides);
        tray.hasTray = hasTray;
        QvarnApp& root = *shell->root;
        controller = std::make_unique<TrayController>(
            *shell->scope, tray, *shell->window(),
            TrayController::Actions{
                .connectControlReachable = [&root] { return root.connectControlReachable(); },
                .runConnectControl = [&root] { root.runConnectControl(); },
                .quit = [this] { ++quits; },
                .uiHost = [this] { return &dialogs; }});
        QObject::connect(root.router(), &Router::currentChanged, controller.get(),
                         &TrayController::refresh);
        controller->start();
    }
    ~Fixture() { controller.reset(); }

    // The close button of the window's frame.
    bool closeAccepted() {
        QCloseEvent close;
        QCoreApplication::sendEvent(shell->window(), &close);
        return close.isAccepted();
    }

    Router& router() const { return *shell->root->router(); }
    bool signedIn() const { return shell->scope->sessionProvider().signedIn(); }
    // The connect requests the backend got: one lookup and one registration per attempt.
    qsizetype deviceRegistrations() const {
        return bed.backend.requestsTo("/devices", "POST").size();
    }

    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    std::unique_ptr<QmlShell> shell;
    RecordingTray tray;
    std::unique_ptr<TrayController> controller;
    // Answers the unblock's confirmation.
    RecordingUiHost dialogs;
    int quits = 0;
};

}  // namespace

Q_DECLARE_METATYPE(Start)

class TestTray : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void theIconFollowsTheTunnel_data() {
        QTest::addColumn<VpnState>("state");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("toggle");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("up") << VpnState::connected << "Qvarn — ЗАЩИЩЕНО"
                            << "Отключить" << true;
        QTest::newRow("coming up") << VpnState::connecting << "Qvarn — СОЕДИНЯЕМ…"
                                   << "Отключить" << true;
        QTest::newRow("failed") << VpnState::error << "Qvarn — ОШИБКА"
                                << "Подключить" << true;
        QTest::newRow("down") << VpnState::disconnected << "Qvarn — НЕ ПОДКЛЮЧЕНО"
                              << "Подключить" << true;
    }
    // While the kill switch blocks with no tunnel: the icon, the tooltip and the unblock item
    // say so; the item asks once, and only a yes turns the switch off.
    void theBlockedStateShowsAndUnblocks() {
        Fixture f;
        QVERIFY(f.started && f.shell->ready());
        KillSwitchNotifier& killSwitch = f.shell->scope->killSwitchProvider();
        QVERIFY(!f.tray.unblockShown);
        killSwitch.setLevel(KillSwitchLevel::always);
        QVERIFY(f.tray.unblockShown);
        QCOMPARE(f.tray.toolTip, "Qvarn — НЕ ПОДКЛЮЧЕНО, интернет заблокирован");
        const auto shownIcon = [&] {
            return f.tray.icon.pixmap(16).toImage().convertToFormat(
                QImage::Format_ARGB32_Premultiplied);
        };
        QCOMPARE(shownIcon(), blockedTrayIconImage(16));
        QVERIFY(blockedTrayIconImage(16) != trayIconImage(VpnState::disconnected, 16));

        f.dialogs.dialogAnswers = {""};  // closed without a choice
        Q_EMIT f.tray.menuChosen(TrayIcon::MenuItem::unblock);
        QVERIFY(spinUntil([&] { return f.dialogs.dialogs.size() == 1; }));
        QCOMPARE(killSwitch.level(), KillSwitchLevel::always);

        f.dialogs.dialogAnswers = {"unblock"};
        Q_EMIT f.tray.menuChosen(TrayIcon::MenuItem::unblock);
        QVERIFY(spinUntil([&] { return killSwitch.level() == KillSwitchLevel::off; }));
        QCOMPARE(f.dialogs.dialogs.size(), 2);
        QVERIFY(!f.tray.unblockShown);
        QCOMPARE(f.tray.toolTip, "Qvarn — НЕ ПОДКЛЮЧЕНО");
        QCOMPARE(shownIcon(), trayIconImage(VpnState::disconnected, 16));
    }

    void theIconFollowsTheTunnel() {
        QFETCH(VpnState, state);
        QFETCH(QString, toolTip);
        QFETCH(QString, toggle);
        QFETCH(bool, enabled);
        Fixture f;
        QVERIFY(f.started && f.shell->ready());
        QVERIFY(f.tray.shown);
        // Signed in and on the home screen, so "Подключить" may act.
        QVERIFY(spinUntil([&] { return f.shell->root->connectControlReachable(); }));

        Q_EMIT VpnService::instance().stateStream(state);
        QVERIFY(spinUntil([&] { return f.tray.toolTip == toolTip; }));
        QCOMPARE(f.tray.toggleLabel, toggle);
        QCOMPARE(f.tray.toggleEnabled, enabled);
        const QImage shown =
            f.tray.icon.pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(shown, trayIconImage(state, 16));
    }

    // Every variant stays apart from the others at the smallest size.
    void theVariantsDifferAtSixteenPixels() {
        const QList<VpnState> states = {VpnState::disconnected, VpnState::connecting,
                                        VpnState::connected, VpnState::error};
        for (qsizetype i = 0; i < states.size(); ++i) {
            for (qsizetype j = i + 1; j < states.size(); ++j) {
                QVERIFY(trayIconImage(states[i], 16) != trayIconImage(states[j], 16));
            }
        }
    }

    void nobodySignedInCannotConnectFromTheTray() {
        Fixture f(/*signedIn=*/false);
        QVERIFY(f.started && f.shell->ready());
        QCOMPARE(f.tray.toggleLabel, "Подключить");
        QVERIFY(!f.tray.toggleEnabled);
    }

    void closingHidesToTheTrayAndSaysSoOnce() {
        Fixture f;
        QVERIFY(f.started && f.shell->ready());
        QVERIFY(!f.closeAccepted());
        QVERIFY(!f.shell->window()->isVisible());
        QCOMPARE(f.tray.messages.size(), 1);
        QVERIFY(f.tray.messages.first().startsWith("Qvarn продолжает работать в трее"));
        QCOMPARE(f.settings->boolean(TrayController::hintShownKey), true);

        Q_EMIT f.tray.clicked();
        QVERIFY(f.shell->window()->isVisible());
        QVERIFY(!f.closeAccepted());
        QCOMPARE(f.tray.messages.size(), 1);
        Q_EMIT f.tray.menuChosen(TrayIcon::MenuItem::open);
        QVERIFY(f.shell->window()->isVisible());
        Q_EMIT f.tray.menuChosen(TrayIcon::MenuItem::quit);
        QCOMPARE(f.quits, 1);
    }

    void withoutATrayClosingEndsAsBefore() {
        Fixture f(/*signedIn=*/true, /*hasTray=*/false);
        QVERIFY(f.started && f.shell->ready());
        QVERIFY(!f.tray.shown);
        QVERIFY(f.closeAccepted());
        QVERIFY(f.tray.messages.isEmpty());
    }

    // The item runs the home screen's own control: without a subscription that control opens
    // the subscription screen, also when another screen was shown and the window was hidden.
    void theConnectItemRunsTheHomeScreensControl() {
        Fixture f;
        QVERIFY(f.started && f.shell->ready());
        Router& router = *f.shell->root->router();
        QVERIFY(spinUntil([&] { return router.currentPath() == "/home"; }));
        QVERIFY(spinUntil(
            [&] { return f.shell->scope->sessionProvider().signedIn() && f.tray.toggleEnabled; }));
        router.push("/settings");
        f.shell->window()->hide();

        Q_EMIT f.tray.menuChosen(TrayIcon::MenuItem::toggleTunnel);
        QVERIFY(f.shell->window()->isVisible());
        QVERIFY(spinUntil([&] { return router.currentPath() == "/subscription"; }));
        QVERIFY(spinUntil([&] {
            auto* shown =
                f.shell->find<QObject>("screenStack")->property("currentItem").value<QObject*>();
            return shown && shown->property("routePath").toString() == "/subscription";
        }));
        QCOMPARE(VpnService::instance().state(), VpnState::disconnected);
    }

    // Only the home screen at the bottom of the stack has a control to run: the splash, the
    // administrator screen and a required update keep the item off, and choosing it anyway
    // (a menu built a moment earlier) changes nothing.
    void theConnectItemActsOnlyOverTheHomeScreen_data() {
        QTest::addColumn<Start>("start");
        QTest::addColumn<QString>("shownPath");
        QTest::addColumn<QString>("shownItem");
        QTest::newRow("splash") << Start::heldOnSplash << "/"
                                << "splashScreen";
        QTest::newRow("administrator screen") << Start::notAdministrator << "/"
                                              << "adminRequiredScreen";
        QTest::newRow("required update") << Start::requiredUpdate << "/update-required"
                                         << "updateRequiredScreen";
    }
    void theConnectItemActsOnlyOverTheHomeScreen() {
        QFETCH(Start, start);
        QFETCH(QString, shownPath);
        QFETCH(QString, shownItem);
        Fixture f(/*signedIn=*/true, /*hasTray=*/true, start);
        QVERIFY(f.started && f.shell->ready());
        QVERIFY(spinUntil([&] { return f.signedIn() && f.shell->isShown(shownItem); }));
        QCOMPARE(f.router().stack(), QStringList{shownPath});
        QCOMPARE(f.tray.toggleLabel, "Подключить");
        QVERIFY(!f.tray.toggleEnabled);

        Q_EMIT f.tray.menuChosen(TrayIcon::MenuItem::toggleTunnel);
        QCoreApplication::processEvents();
        QCOMPARE(f.router().stack(), QStringList{shownPath});
        QVERIFY(f.shell->isShown(shownItem));
        QVERIFY(!f.shell->scope->connectAttemptProvider().value());
    }

    // The home control's attempt is still looking up the device: the item is off, and choosing
    // it starts no second attempt (which would register a second device).
    void theConnectItemWaitsForTheAttemptInFlight() {
        Fixture f(/*signedIn=*/true, /*hasTray=*/true, Start::normal, /*subscribed=*/true);
        QVERIFY(f.started && f.shell->ready());
        QVERIFY(
            spinUntil([&] { return f.router().currentPath() == "/home" && f.tray.toggleEnabled; }));
        // The splash registered this computer on the way; the attempt finds it.
        QVERIFY(spinUntil([&] { return f.deviceRegistrations() == 1; }));
        f.bed.backend.scriptFault("/devices", Fault::heldBack().on("GET"));
        Q_EMIT f.tray.menuChosen(TrayIcon::MenuItem::toggleTunnel);
        QVERIFY(spinUntil([&] { return !f.bed.backend.requestsTo("/devices", "GET").isEmpty(); }));
        QVERIFY(f.shell->scope->connectAttemptProvider().value());
        QCOMPARE(f.tray.toggleLabel, "Подключить");
        QVERIFY(!f.tray.toggleEnabled);

        Q_EMIT f.tray.menuChosen(TrayIcon::MenuItem::toggleTunnel);
        QCoreApplication::processEvents();
        f.bed.backend.clearFaults();
        f.bed.backend.releaseHeldAnswers();
        QVERIFY(spinUntil([&] { return !f.shell->scope->connectAttemptProvider().value(); }));
        QCOMPARE(f.bed.backend.requestsTo("/devices", "GET").size(), qsizetype(1));
        QCOMPARE(f.deviceRegistrations(), qsizetype(1));
        QVERIFY(f.tray.toggleEnabled || f.tray.toggleLabel == "Отключить");
    }

    // A running tunnel can always be stopped from the tray: signed out, on a required update
    // or on the home screen. The automatic mode hears of it as a manual disconnect.
    void theDisconnectItemStopsTheTunnelAnywhere_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<Start>("start");
        QTest::newRow("home") << true << Start::normal;
        QTest::newRow("signed out") << false << Start::normal;
        QTest::newRow("required update") << true << Start::requiredUpdate;
        QTest::newRow("administrator screen") << true << Start::notAdministrator;
    }
    void theDisconnectItemStopsTheTunnelAnywhere() {
        QFETCH(bool, signedIn);
        QFETCH(Start, start);
        Fixture f(signedIn, /*hasTray=*/true, start);
        QVERIFY(f.started && f.shell->ready());
        QVERIFY(spinUntil([&] {
            return f.router().currentPath() != "/" || f.shell->isShown("adminRequiredScreen");
        }));
        AutoModeStatusNotifier& status = f.shell->scope->autoModeStatusProvider();
        status.set({.phase = AutoModePhase::monitoring});
        Q_EMIT VpnService::instance().stateStream(VpnState::connected);
        QVERIFY(spinUntil([&] { return f.tray.toggleLabel == "Отключить"; }));
        QVERIFY(f.tray.toggleEnabled);
        const QStringList stack = f.router().stack();

        Q_EMIT f.tray.menuChosen(TrayIcon::MenuItem::toggleTunnel);
        QVERIFY(spinUntil([&] { return f.tray.toolTip == "Qvarn — НЕ ПОДКЛЮЧЕНО"; }));
        QCOMPARE(status.state().phase, AutoModePhase::idle);
        QCOMPARE(f.router().stack(), stack);
    }

    void theAutomaticModeSpeaksThroughTheTrayWhileHidden() {
        Fixture f;
        QVERIFY(f.started && f.shell->ready());
        AutoModeStatusNotifier& status = f.shell->scope->autoModeStatusProvider();
        status.set({.phase = AutoModePhase::failedOver, .serverCode = QString("de-fra-1")});
        QVERIFY(f.tray.messages.isEmpty());

        f.shell->window()->hide();
        status.set({.phase = AutoModePhase::monitoring});
        status.set({.phase = AutoModePhase::failedOver, .serverCode = QString("nl-ams-1")});
        status.set({.phase = AutoModePhase::exhausted});
        // The switch to de-fra-1 came up; the one to nl-ams-1 did not.
        QCOMPARE(f.tray.messages,
                 QStringList({"Переключились на de-fra-1", "Не удалось переподключиться"}));
    }
};

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
