#include "app/client_start.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>

#include "app/https_base_url.h"
#include "app/qvarn_app.h"
#include "app/tray_controller.h"
#include "app/tray_icon.h"
#include "base/state_error.h"
#include "platform/autostart_task.h"
#include "platform/startup_settings.h"
#include "platform/support_log.h"
#include "platform/system_info.h"
#include "vpn/firewall/kill_switch.h"

namespace qvarn {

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
    QApplication::setApplicationName(QStringLiteral("Qvarn"));
    QApplication::setOrganizationName(QStringLiteral("Halvern"));
    QApplication::setApplicationVersion(QStringLiteral(QVARN_VERSION_TEXT));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // The way out for a user whose client cannot start: it needs neither the window nor the
    // one-instance lock.
    if (QCoreApplication::arguments().contains(QLatin1String(unblockArgument))) {
        AppScope scope(start.overrides ? start.overrides() : AppScopeOverrides{});
        return scope.killSwitchProvider().unblockAndReport();
    }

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
