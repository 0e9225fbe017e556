// The splash as the window shows it: the mark with its words while the checks run, and the
// administrator screen with its texts and two buttons wired to the restart and the exit.

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "app/qvarn_app.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "scope/app_scope.h"
#include "support/platform_doubles.h"
#include "support/scripted_process_runner.h"
#include "vpn/vpn_service.h"

// Starts the real application root on platform doubles and reads the loaded QML through item
// names. load() builds the doubles, the scope, the root and the engine in that order, and each
// test calls it first, because window(), item() and click() depend on what it leaves in the
// fields. The process runner and the sleeper stay shared with the test, which scripts them and
// reads what they recorded. cleanup() lets held waits go before it takes everything down in
// reverse.
Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

class TestSplashView : public QObject {
    Q_OBJECT

    std::shared_ptr<ScriptedProcessRunner> processes;
    std::shared_ptr<RecordingSleeper> sleeper;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QvarnApp> root;
    std::unique_ptr<QQmlApplicationEngine> engine;

    // admin decides which of the two screens comes up. holdWaits freezes the waits of the scope's
    // sleeper, so a test can look at a state that would otherwise pass.
    void load(bool admin, bool holdWaits = false) {
        processes = std::make_shared<ScriptedProcessRunner>();
        sleeper = std::make_shared<RecordingSleeper>();
        sleeper->setHold(holdWaits);
        auto system = std::make_shared<FixedSystemInfo>();
        system->elevated = admin;
        // The VPN service is a shared instance that outlives a test, so it is rebuilt on this
        // test's runner and system. It gets a sleeper of its own, which holdWaits does not touch.
        VpnService::resetInstance(
            VpnPlatform{processes, system, std::make_shared<RecordingSleeper>()});
        AppScopeOverrides overrides;
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.secretStore = std::make_shared<MemorySecretStore>();
        overrides.systemInfo = system;
        overrides.processRunner = processes;
        overrides.sleeper = sleeper;
        // The release check goes nowhere and its retries do not wait.
        overrides.apiBaseUrl = QStringLiteral("https://127.0.0.1:9");
        scope = std::make_unique<AppScope>(overrides);
        root = std::make_unique<QvarnApp>(*scope);
        engine = std::make_unique<QQmlApplicationEngine>();
        root->load(*engine);
        root->start();
    }
    // Null when no root object was loaded, since value(0) then gives a null pointer. item() uses
    // the result unchecked.
    QQuickWindow* window() const {
        return qobject_cast<QQuickWindow*>(engine->rootObjects().value(0));
    }
    QQuickItem* item(const QString& name) const { return window()->findChild<QQuickItem*>(name); }
    // A missing item becomes a text such as "<missing adminHeading>", so the failed comparison
    // names it instead of crashing.
    QString text(const QString& name) const {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString("<missing %1>").arg(name);
    }
    void click(QQuickItem* target) {
        const QPointF centre = target->mapToScene(QPointF(target->width(), target->height()) / 2);
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
    }

private Q_SLOTS:
    // The style has to be chosen before the first QML that imports Qt Quick Controls is loaded.
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void cleanup() {
        // A wait still held would keep the update check from finishing, so waits are released
        // before the phase is polled.
        sleeper->setHold(false);
        sleeper->release();
        QVERIFY(spinUntil(
            [this] { return root->updater()->state().checkPhase != UpdateCheckPhase::checking; }));
        // The engine's objects use the root, and the root was built from the scope, so they go in
        // this order.
        engine.reset();
        root.reset();
        scope.reset();
        VpnService::resetInstance(VpnPlatform{std::make_shared<ScriptedProcessRunner>(),
                                              std::make_shared<FixedSystemInfo>(),
                                              std::make_shared<RecordingSleeper>()});
    }

    void markAndWordsWhileTheChecksRun() {
        load(true, true);
        QVERIFY(window());
        // Once the 4000 wait has been asked for and is held, the splash cannot move on while it is
        // examined.
        QVERIFY(spinUntil([this] { return sleeper->durations().contains(4000); }));
        QVERIFY(item("splashMark"));
        QVERIFY(item("animatedLogoCanvas"));
        QCOMPARE(text("splashTitle"), QString("Qvarn"));
        QCOMPARE(text("splashByline"), QString("by Halvern"));
        QVERIFY(!item("adminRequiredScreen"));
    }

    void administratorScreenTextsAndButtons() {
        load(false);
        QVERIFY(spinUntil([this] { return item("adminRequiredScreen") != nullptr; }));
        // The mark goes with its loader (released on a later turn of the event loop).
        QVERIFY(spinUntil([this] { return item("splashMark") == nullptr; }));
        QCOMPARE(text("adminHeading"), QString("Нужны права администратора"));
        QCOMPARE(text("adminExplanation"),
                 QString("Qvarn создаёт виртуальный сетевой адаптер для VPN-туннеля. Windows "
                         "разрешает это только администраторам.\n\nНажми «Перезапустить от "
                         "имени администратора» — Windows покажет диалог подтверждения, "
                         "согласись на него."));
        QCOMPARE(text("adminRelaunchButton"), QString("Перезапустить от имени администратора"));
        QCOMPARE(text("adminCloseButton"), QString("Закрыть"));
        QVERIFY(item("adminShieldIcon")->isVisible());
        // The administrator screen is shown without a change of route.
        QCOMPARE(root->router()->currentPath(), QString("/"));

        QQuickItem* relaunch = item("adminRelaunchButton");
        QVERIFY(relaunch->isEnabled());
        // A failed start keeps the button usable: a second press tries again.
        processes->detachedStartsSucceed = false;
        click(relaunch);
        click(relaunch);
        QCOMPARE(processes->detachedStarts.size(), 2);
        QVERIFY(processes->exitRequests.isEmpty());
        processes->detachedStartsSucceed = true;
        click(relaunch);
        QCOMPARE(processes->detachedStarts.size(), 3);
        // The exit is requested with code 0 only after a start that succeeded; the two failed ones
        // requested none.
        QCOMPARE(processes->exitRequests, QList<int>{0});

        click(item("adminCloseButton"));
        QCOMPARE(processes->exitRequests, (QList<int>{0, 0}));
    }
};

QTEST_MAIN(TestSplashView)
#include "tst_splash_view.moc"
