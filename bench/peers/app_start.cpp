// The client's own start-up, as its entry point runs it, with the outside world kept on
// loopback: the backend address refuses at once, the Windows tools are the simulated host's
// look-alikes found on PATH, and settings and secrets live in memory. Reports the splash's first
// frame, its resident memory once settled, and the login screen's first frame.

#include <QApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include "app/qvarn_app.h"
#include "app/tray_controller.h"
#include "app/tray_icon.h"
#include "platform/process_runner.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "start_report.h"
#include "state/app_scope.h"
#include "state/diagnosis_endpoints.h"
#include "vpn/vpn_service.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int settleMs = argc > 1 ? QString(argv[1]).toInt() : 2500;
    QQuickStyle::setStyle(QStringLiteral("Material"));

    auto system = std::make_shared<qvarn::FixedSystemInfo>();
    system->supportFolder = qEnvironmentVariable("QVARN_BENCH_SUPPORT", QDir::tempPath());
    system->exeFolder = qEnvironmentVariable("QVARN_BENCH_EXE", QDir::tempPath());
    auto processes = std::make_shared<qvarn::QtProcessRunner>();
    qvarn::AppScopeOverrides overrides;
    overrides.settingsStore = std::make_shared<qvarn::MemorySettingsStore>();
    overrides.secretStore = std::make_shared<qvarn::MemorySecretStore>();
    overrides.systemInfo = system;
    overrides.processRunner = processes;
    overrides.apiBaseUrl = QStringLiteral("https://127.0.0.1:9");
    overrides.diagnosisEndpoints = qvarn::DiagnosisEndpoints::closedOnLoopback();
    // The engines stop leftover tunnels at start; they work in the same folders.
    qvarn::VpnService::resetInstance(qvarn::VpnPlatform{processes, system, {}});
    qvarn::AppScope scope(overrides);

    qvarn::QvarnApp root(scope);
    QQmlApplicationEngine engine;
    root.load(engine);
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    qvarn::bench::reportFirstFrame(*window, settleMs);
    QObject::connect(root.router(), &qvarn::Router::currentChanged, window, [&root, window] {
        if (root.router()->currentPath() != QLatin1String("/login")) {
            return;
        }
        qvarn::bench::onFirstFrame(*window, [] { qvarn::bench::report("login"); });
    });
    qvarn::SystemTrayIcon tray;
    qvarn::TrayController trayController(
        scope, tray, *window,
        {.runConnectControl = [&root] { root.runConnectControl(); },
         .quit = [] { QCoreApplication::quit(); }});
    root.start();
    trayController.start();
    return QApplication::exec();
}
