// The client's own start-up, as its entry point runs it (runClient), with the outside world
// kept on loopback: the backend address refuses at once, the Windows tools are the simulated
// host's look-alikes found on PATH, and settings and secrets live in memory. Reports the
// splash's first frame, its resident memory once settled, and the login screen's first frame.

#include <QApplication>
#include <QDir>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include "app/client_start.h"
#include "app/qvarn_app.h"
#include "diagnosis/diagnosis_endpoints.h"
#include "platform/process_runner.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "start_report.h"
#include "support/memory_platform.h"
#include "vpn/vpn_service.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int settleMs = argc > 1 ? QString(argv[1]).toInt() : 2500;

    auto system = std::make_shared<qvarn::test::FixedSystemInfo>();
    system->supportFolder = qEnvironmentVariable("QVARN_BENCH_SUPPORT", QDir::tempPath());
    system->exeFolder = qEnvironmentVariable("QVARN_BENCH_EXE", QDir::tempPath());
    auto processes = std::make_shared<qvarn::QtProcessRunner>();
    // The engines stop leftover tunnels at start; they work in the same folders.
    qvarn::VpnService::resetInstance(qvarn::VpnPlatform{processes, system, {}});

    qvarn::ClientStart start;
    start.overrides = [system, processes] {
        qvarn::AppScopeOverrides overrides;
        overrides.settingsStore = std::make_shared<qvarn::test::MemorySettingsStore>();
        overrides.secretStore = std::make_shared<qvarn::test::MemorySecretStore>();
        overrides.systemInfo = system;
        overrides.processRunner = processes;
        overrides.apiBaseUrl = QStringLiteral("https://127.0.0.1:9");
        overrides.diagnosisEndpoints = qvarn::DiagnosisEndpoints::closedOnLoopback();
        return overrides;
    };
    // A lock of its own, so a client running on this machine is neither woken nor in the way.
    start.instanceName =
        QStringLiteral("qvarn-bench-start-%1").arg(QCoreApplication::applicationPid());
    start.windowLoaded = [settleMs](qvarn::QvarnApp& root, QQuickWindow& window) {
        qvarn::bench::reportFirstFrame(window, settleMs);
        QObject::connect(root.router(), &qvarn::Router::currentChanged, &window, [&root, &window] {
            if (root.router()->currentPath() != QLatin1String("/login")) {
                return;
            }
            qvarn::bench::onFirstFrame(window, [] { qvarn::bench::report("login"); });
        });
    };
    return qvarn::runClient(std::move(start));
}
