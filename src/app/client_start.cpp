#include "app/client_start.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>

#include "app/qvarn_app.h"
#include "app/tray_controller.h"
#include "app/tray_icon.h"
#include "platform/state_error.h"
#include "vpn/release_signing.h"

namespace qvarn {

int runClient(ClientStart start) {
    QApplication::setApplicationName(QStringLiteral("Qvarn"));
    QApplication::setOrganizationName(QStringLiteral("Halvern"));
    QApplication::setApplicationVersion(QStringLiteral(QVARN_VERSION_TEXT));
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

    QvarnApp root(scope);
    QQmlApplicationEngine engine;
    root.loadAndStartOnFirstFrame(engine);
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (window == nullptr) {
        return 1;
    }
    if (start.windowLoaded) {
        start.windowLoaded(root, *window);
    }
    SystemTrayIcon tray;
    TrayController trayController(
        scope, tray, *window,
        {.connectControlReachable = [&root] { return root.connectControlReachable(); },
         .runConnectControl = [&root] { root.runConnectControl(); },
         .quit = [] { QCoreApplication::quit(); }});
    QObject::connect(root.router(), &Router::currentChanged, &trayController,
                     &TrayController::refresh);
    QObject::connect(&instance, &SingleInstance::activationRequested, &trayController,
                     &TrayController::showWindow);
    // The tray hangs on the root's start, which waits for the window's first frame.
    QObject::connect(&root, &QvarnApp::started, &trayController, &TrayController::start);
    return QApplication::exec();
}

}  // namespace qvarn
