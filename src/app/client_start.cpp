#include "app/client_start.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>
#include <cstring>

#include "app/https_base_url.h"
#include "app/qvarn_app.h"
#include "app/tray_controller.h"
#include "app/tray_icon.h"
#include "app/unblock_command.h"
#include "base/state_error.h"
#include "platform/autostart_task.h"
#include "platform/console_output.h"
#include "platform/elevation.h"
#include "platform/startup_settings.h"
#include "platform/support_log.h"
#include "platform/system_info.h"
#include "vpn/firewall/kill_switch.h"

namespace qvarn {

namespace {

// The names the settings and support folders are found by.
void nameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Qvarn"));
    QCoreApplication::setOrganizationName(QStringLiteral("Halvern"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QVARN_VERSION_TEXT));
}

bool hasArgument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], wanted) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isUnblockStart(int argc, char** argv) {
    return hasArgument(argc, argv, unblockArgument);
}

int runUnblockStart(int argc, char** argv, ClientStart start) {
    // No window: the way out must work where no display can be opened.
    QCoreApplication application(argc, argv);
    nameApplication();
    AppScope scope(start.overrides ? start.overrides() : AppScopeOverrides{});
    SystemInfo& system = scope.systemInfo();
    const UnblockCommand command{
        .elevated = system.runsElevated(),
        .quiet = hasArgument(argc, argv, quietArgument),
        .unblock = [&scope] { scope.killSwitchProvider().unblock(); },
        .runElevated =
            [&system](const QStringList& arguments) {
                return runElevatedAndWait(system.executablePath(), arguments);
            },
    };
    ParentConsole console;
    return runUnblockCommand(command, console);
}

bool startsInTray(const QStringList& arguments, bool trayAvailable) {
    return trayAvailable && arguments.contains(QLatin1String(autostartArgument));
}

QQuickWindow* loadClientWindow(QvarnApp& root, QQmlApplicationEngine& engine, bool hidden) {
    if (hidden) {
        // Never shown rather than hidden after showing: nothing flashes on the desktop.
        engine.setInitialProperties({{QStringLiteral("visible"), false}});
    }
    root.loadAndStartOnFirstFrame(engine);
    return engine.rootObjects().isEmpty()
               ? nullptr
               : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
}

int runClient(ClientStart start) {
    nameApplication();
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // A second start only wakes the running client: two would fight over one tunnel.
    SingleInstance instance(start.instanceName);
    if (!instance.claim()) {
        return 0;
    }

    AppScope scope(start.overrides ? start.overrides() : AppScopeOverrides{});
    try {
        assertProdSafe(scope.apiBaseUrlProvider().value());
    } catch (const StateError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }

    // Everything the client logs from here on also goes to the support log.
    SupportLogSink supportLog(scope.supportLog());

    QvarnApp root(scope);
    SystemTrayIcon tray;
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadClientWindow(
        root, engine, startsInTray(scope.systemInfo().startupArguments(), tray.available()));
    if (window == nullptr) {
        return 1;
    }
    if (start.windowLoaded) {
        start.windowLoaded(root, *window);
    }
    TrayController trayController(
        scope, tray, *window,
        {.connectControlReachable = [&root] { return root.connectControlReachable(); },
         .runConnectControl = [&root] { root.runConnectControl(); },
         .quit = [] { QCoreApplication::quit(); },
         .uiHost = [&root] { return &root.uiHost(); }});
    QObject::connect(root.router(), &Router::currentChanged, &trayController,
                     &TrayController::refresh);
    QObject::connect(&instance, &SingleInstance::activationRequested, &trayController,
                     &TrayController::showWindow);
    // The tray hangs on the root's start, which waits for the window's first frame.
    QObject::connect(&root, &QvarnApp::started, &trayController, &TrayController::start);
    // The switch for the start at log-on shows the task as Task Scheduler has it.
    QObject::connect(&root, &QvarnApp::started, &scope,
                     [&scope] { scope.startupSettingsProvider().refreshLaunchAtLogon(); });
    return QApplication::exec();
}

}  // namespace qvarn
