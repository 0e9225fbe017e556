#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

#include "app/demo_setup.h"
#include "app/qvarn_app.h"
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
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Qvarn"));
    QGuiApplication::setOrganizationName(QStringLiteral("Halvern"));
    QGuiApplication::setApplicationVersion(QStringLiteral(QVARN_VERSION_TEXT));
    QQuickStyle::setStyle(QStringLiteral("Material"));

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
    root.start();
    return QGuiApplication::exec();
}
