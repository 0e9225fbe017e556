// The tray in the real window: the icon and tooltip follow the published tunnel state, the
// connect item runs the home screen's own control, closing hides to the tray (and tells so
// once), and the automatic mode's messages reach a hidden window as tray messages.

#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "app/tray_controller.h"
#include "app/tray_icons.h"
#include "platform/settings_store.h"
#include "platform/url_opener.h"
#include "router/router.h"
#include "screens/qml_shell.h"
#include "state/auto_mode.h"
#include "state/session.h"
#include "support/backend/api_test_kit.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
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

    bool hasTray = true;
    bool shown = false;
    QIcon icon;
    QString toolTip;
    QString toggleLabel;
    bool toggleEnabled = false;
    QStringList messages;
};

struct Fixture {
    explicit Fixture(bool signedIn = true, bool hasTray = true) {
        started = bed.start();
        const qint64 account = bed.backend.addAccount(
            {.email = "ann@example.com", .password = "correct-horse"});  // no subscription
        bed.backend.addServer({.code = "nl-ams-1", .endpoint = "127.0.0.88:443"});
        if (signedIn) {
            bed.signIn(account);
        }
        AppScopeOverrides overrides = bed.scopeOverrides();
        overrides.settingsStore = settings;
        overrides.timers = std::make_shared<ManualTimers>();
        overrides.urlOpener = std::make_shared<RecordingUrlOpener>();
        shell = std::make_unique<QmlShell>(overrides);
        tray.hasTray = hasTray;
        controller = std::make_unique<TrayController>(
            *shell->scope, tray, *shell->window(),
            TrayController::Actions{
                .runConnectControl = [this] { shell->root->runConnectControl(); },
                .quit = [this] { ++quits; }});
        controller->start();
    }
    ~Fixture() { controller.reset(); }

    // The close button of the window's frame.
    bool closeAccepted() {
        QCloseEvent close;
        QCoreApplication::sendEvent(shell->window(), &close);
        return close.isAccepted();
    }

    ApiTestBed bed;
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    std::unique_ptr<QmlShell> shell;
    RecordingTray tray;
    std::unique_ptr<TrayController> controller;
    int quits = 0;
    bool started = false;
};

}  // namespace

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
                                   << "Подключить" << false;
        QTest::newRow("failed") << VpnState::error << "Qvarn — ОШИБКА"
                                << "Подключить" << true;
        QTest::newRow("down") << VpnState::disconnected << "Qvarn — НЕ ПОДКЛЮЧЕНО"
                              << "Подключить" << true;
    }
    void theIconFollowsTheTunnel() {
        QFETCH(VpnState, state);
        QFETCH(QString, toolTip);
        QFETCH(QString, toggle);
        QFETCH(bool, enabled);
        Fixture f;
        QVERIFY(f.started && f.shell->ready());
        QVERIFY(f.tray.shown);
        QVERIFY(spinUntil([&] { return f.shell->scope->sessionProvider().signedIn(); }));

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
        QCOMPARE(f.tray.messages,
                 QStringList({"Переключились на nl-ams-1", "Не удалось переподключиться"}));
    }
};

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
