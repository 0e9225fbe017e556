#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "app/qvarn_app.h"
#include "platform/debug_log.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "router/route_table.h"
#include "scope/app_scope.h"
#include "support/platform_doubles.h"
#include "support/scripted_process_runner.h"
#include "vpn/vpn_service.h"

// Refers to the statically linked QML plugin by name, so the linker keeps it and its types can be
// imported.
Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

class ShellTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the engine goes first, with its window and
    // screens, then root, then scope. Keep the engine last: its QML is bound to objects that the
    // root and the scope own.
    struct Shell {
        std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
        std::shared_ptr<FixedSystemInfo> system = std::make_shared<FixedSystemInfo>();
        std::unique_ptr<AppScope> scope;
        std::unique_ptr<QvarnApp> root;
        std::shared_ptr<test::ScriptedProcessRunner> processes =
            std::make_shared<test::ScriptedProcessRunner>();
        std::shared_ptr<test::RecordingSleeper> sleeper =
            std::make_shared<test::RecordingSleeper>();
        QQmlApplicationEngine engine;

        // The splash's start-up sequence runs out before the shell goes, so none of its waits
        // is left behind.
        ~Shell() {
            // Without load() there is no root and nothing to wait for.
            if (root) {
                // An idle sleeper alone proves nothing, as it is also idle before the sequence
                // begins. The recorded 4000 wait shows that the sequence got that far.
                test::spinUntil([this] {
                    return sleeper->durations().contains(4000) && sleeper->waiting() == 0 &&
                           root->updater()->state().checkPhase != UpdateCheckPhase::checking;
                });
            }
        }

        void load() {
            AppScopeOverrides overrides;
            overrides.settingsStore = settings;
            overrides.secretStore = std::make_shared<MemorySecretStore>();
            overrides.systemInfo = system;
            // The release check at start goes nowhere and retries without waiting.
            overrides.apiBaseUrl = QStringLiteral("https://127.0.0.1:9");
            overrides.diagnosisEndpoints = DiagnosisEndpoints::closedOnLoopback();
            overrides.sleeper = sleeper;
            // The splash's tunnel cleanup and administrator check run no real program.
            overrides.processRunner = processes;
            // The VPN service is one instance for the whole process, so it is reset before the
            // scope is built and no tunnel state carries over from an earlier test. It gets its
            // own sleeper, which keeps its waits out of the durations the destructor looks at.
            VpnService::resetInstance(
                VpnPlatform{processes, system, std::make_shared<test::RecordingSleeper>()});
            scope = std::make_unique<AppScope>(overrides);
            root = std::make_unique<QvarnApp>(*scope);
            root->load(engine);
            root->start();
        }
        QQuickWindow* window() {
            // Null when the QML failed to load, because value(0) on an empty list gives a null
            // pointer and the cast passes it on.
            return qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        }
        QObject* find(const QString& name) { return window()->findChild<QObject*>(name); }
        QQuickItem* currentScreen() {
            auto* stack = find("screenStack");
            return stack->property("currentItem").value<QQuickItem*>();
        }
    };

private Q_SLOTS:
    // The style has to be chosen before the first QML that imports Qt Quick Controls is loaded.
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void windowShowsTheStartRouteWithTitle() {
        Shell shell;
        shell.load();
        QVERIFY(shell.window());
        QCOMPARE(shell.window()->title(), QString("Qvarn"));
        QCOMPARE(shell.currentScreen()->property("routePath").toString(), QString("/"));
    }

    void navigationFollowsTheRouter() {
        Shell shell;
        shell.load();
        shell.root->router()->go("/home");
        QCOMPARE(shell.currentScreen()->property("routePath").toString(), QString("/home"));
        // The query reaches the screen as a property: "plan=m3" is read back as plan "m3".
        shell.root->router()->push("/subscription?plan=m3");
        QCOMPARE(shell.currentScreen()->property("plan").toString(), QString("m3"));
        shell.root->router()->pop();
        // go and push are checked straight after the call, while the return after pop is given
        // time in the event loop.
        QVERIFY(spinUntilPath(shell, "/home"));
        shell.root->router()->go("/nowhere");
        QCOMPARE(shell.currentScreen()->objectName(), QString("routeErrorScreen"));
    }

    void themeChoiceRestylesTheOpenWindow() {
        Shell shell;
        shell.load();
        const QColor before = shell.window()->color();
        QCOMPARE(before, QColor(Qt::white));
        shell.scope->themeProvider().set(AppThemeMode::dark);
        QVERIFY(test::spinUntil([&] { return shell.window()->color() == QColor(0xFF0A0A0B); }));
        QCOMPARE(shell.settings->text("qv_theme_mode"), QString("dark"));
    }

    void systemModeFollowsTheOperatingSystem() {
        Shell shell;
        // Set before load(), so the window has to be dark from the start; the colour is compared
        // without waiting.
        shell.system->dark = true;
        shell.load();
        QCOMPARE(shell.window()->color(), QColor(0xFF0A0A0B));
    }

    void resumingIsReportedMinimisingIsNot() {
        Shell shell;
        shell.load();
        QSignalSpy resumed(shell.root.get(), &QvarnApp::resumed);
        shell.root->handleApplicationState(Qt::ApplicationHidden);
        QCOMPARE(resumed.count(), 0);
        shell.root->handleApplicationState(Qt::ApplicationActive);
        QCOMPARE(resumed.count(), 1);
        // Active again with no hiding in between is not a second resume, so the count stays at 1.
        shell.root->handleApplicationState(Qt::ApplicationActive);
        QCOMPARE(resumed.count(), 1);
    }

    // Every view the route table registers loads; a screen needs nothing else to be shown.
    void everyRegisteredViewLoads() {
        Shell shell;
        shell.load();
        for (const RouteDefinition& route : routeTable()) {
            const QString view = resolveRoute(route.path).view;
            QQmlComponent component(&shell.engine, QUrl("qrc:/qt/qml/Qvarn/" + view));
            // isReady() shows that the file compiles and its types resolve; no instance of the
            // view is created here.
            QVERIFY2(component.isReady(), qPrintable(route.path + ": " + component.errorString()));
        }
    }

    // A view that cannot be loaded shows the route-error page with the reason, and the log
    // says so; the placeholder never stands in for it silently.
    void aViewThatCannotLoadShowsTheRouteErrorPage() {
        QTemporaryDir folder;
        QFile broken(folder.filePath("BrokenScreen.qml"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("import QtQuick\nimport Qvarn\nQVPage { NoSuchWidget {} }\n");
        broken.close();

        Shell shell;
        shell.load();
        DebugLogCapture log;
        const QVariantMap properties{{"location", "/home"}, {"routePath", "/home"}};
        // Calls the window's QML function directly, since the route table has no entry for the
        // broken file. Untyped QML parameters are QVariant, so each argument is passed as one.
        QMetaObject::invokeMethod(
            shell.window(), "present", Q_ARG(QVariant, "go"),
            Q_ARG(QVariant, QUrl::fromLocalFile(broken.fileName()).toString()),
            Q_ARG(QVariant, properties));
        QCOMPARE(shell.currentScreen()->objectName(), QString("routeErrorScreen"));
        QCOMPARE(shell.find("routeErrorTitle")->property("text").toString(),
                 QString("Экран не открылся"));
        const QString reason = shell.find("routeErrorReason")->property("text").toString();
        QVERIFY2(reason.contains("NoSuchWidget"), qPrintable(reason));
        QVERIFY(log.contains("[router] /home: the view"));
        QVERIFY(log.contains("NoSuchWidget"));
    }

    // A screen state in a QML engine without a running app stays idle and says which it is.
    void aScreenStateWithoutAnAppSaysSo() {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        DebugLogCapture log;
        QQmlComponent component(&engine);
        component.setData("import Qvarn\nLinkTelegramCardState {}\n", QUrl());
        // The component gives up ownership of what create() returns. The pointer is declared after
        // the engine, so the object goes first.
        std::unique_ptr<QObject> state(component.create());
        QVERIFY2(state, qPrintable(component.errorString()));
        QVERIFY(log.contains("LinkTelegramCardState found no running app"));
    }

    void snackRequestsReachTheWindow() {
        Shell shell;
        shell.load();
        shell.root->uiHost().showSnack("Готово");
        QCOMPARE(shell.find("snackText")->property("text").toString(), QString("Готово"));
    }

private:
    static bool spinUntilPath(Shell& shell, const QString& path) {
        // The current screen is looked up anew on each pass, because the item on top of the stack
        // changes during the wait.
        return test::spinUntil(
            [&] { return shell.currentScreen()->property("routePath").toString() == path; });
    }
};

QTEST_MAIN(ShellTest)
#include "tst_shell.moc"
