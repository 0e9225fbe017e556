#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

#include "app/demo_setup.h"
#include "app/qvarn_app.h"
#include "app/tray_controller.h"
#include "app/tray_icon.h"
#include "platform/single_instance.h"
#include "platform/state_error.h"
#include "state/app_scope.h"
#include "vpn/release_signing.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

namespace {

qvarn::AppScopeOverrides startupOverrides() {
#ifdef QVARN_DEMO_BUILD
    return qvarn::demoOverrides();
#else
    return {};
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
    // A QApplication rather than a QGuiApplication: the tray's menu is a widget.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qvarn"));
    QApplication::setOrganizationName(QStringLiteral("Halvern"));
    QApplication::setApplicationVersion(QStringLiteral(QVARN_VERSION_TEXT));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // A second start only wakes the running client: two would fight over one tunnel.
    qvarn::SingleInstance instance;
    if (!instance.claim()) {
        return 0;
    }

    qvarn::AppScope scope(startupOverrides());
    try {
        qvarn::assertProdSafe(scope.apiBaseUrlProvider().value());
    } catch (const qvarn::StateError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }

    qvarn::QvarnApp root(scope);
    QQmlApplicationEngine engine;
    root.load(engine);
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
#ifdef QVARN_DEMO_BUILD
    qvarn::logDemoNavigation(*root.router());
#endif
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    qvarn::SystemTrayIcon tray;
    qvarn::TrayController trayController(
        scope, tray, *window,
        {.runConnectControl = [&root] { root.runConnectControl(); },
         .quit = [] { QCoreApplication::quit(); }});
    QObject::connect(&instance, &qvarn::SingleInstance::activationRequested, &trayController,
                     &qvarn::TrayController::showWindow);
    root.start();
    trayController.start();
    return QApplication::exec();
}
