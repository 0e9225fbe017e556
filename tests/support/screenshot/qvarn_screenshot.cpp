// Renders routes of the client in the light and dark themes to PNG files, offscreen, with
// in-memory platform doubles. Usage:
//   qvarn_screenshot --out DIR [--size 440x780] [--settle-ms 600] ROUTE...
// Each route is written as DIR/<name>-light.png and DIR/<name>-dark.png.

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

#include "app/qvarn_app.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "state/app_scope.h"
#include "state/theme_provider.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

namespace {

QString fileStem(const QString& route) {
    QString stem = route;
    stem.replace(QRegularExpression("[^A-Za-z0-9]+"), "_");
    stem = stem.mid(stem.startsWith('_') ? 1 : 0);
    return stem.isEmpty() ? QStringLiteral("root") : stem;
}

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool render(const QString& route, qvarn::AppThemeMode mode, const QSize& size, int settleMs,
            const QDir& out) {
    qvarn::AppScopeOverrides overrides;
    overrides.settingsStore = std::make_shared<qvarn::MemorySettingsStore>();
    overrides.secretStore = std::make_shared<qvarn::MemorySecretStore>();
    auto system = std::make_shared<qvarn::FixedSystemInfo>();
    system->supportFolder = QDir::tempPath();
    overrides.systemInfo = system;
    overrides.apiBaseUrl = QStringLiteral("https://127.0.0.1:9");
    qvarn::AppScope scope(overrides);
    scope.themeProvider().set(mode);

    qvarn::QvarnApp root(scope);
    QQmlApplicationEngine engine;
    root.load(engine);
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window == nullptr) {
        return false;
    }
    window->resize(size);
    if (route != "/") {
        root.router()->go(route);
    }
    settle(settleMs);
    const QString name = fileStem(route) + "-" + qvarn::appThemeModeName(mode) + ".png";
    const bool saved = window->grabWindow().save(out.filePath(name));
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(out.filePath(name)));
    return saved;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QCommandLineParser parser;
    parser.addOption({"out", "Folder for the PNG files.", "dir", "build/screenshots"});
    parser.addOption({"size", "Window size.", "WxH", "440x780"});
    parser.addOption({"settle-ms", "Time for animations before the grab.", "ms", "700"});
    parser.addPositionalArgument("routes", "Locations to render.", "ROUTE...");
    parser.process(app);

    QDir out(parser.value("out"));
    out.mkpath(".");
    const QStringList sizeParts = parser.value("size").split('x');
    const QSize size(sizeParts.value(0).toInt(), sizeParts.value(1).toInt());
    QStringList routes = parser.positionalArguments();
    if (routes.isEmpty()) {
        routes = {"/", "/home"};
    }
    bool ok = true;
    for (const QString& route : routes) {
        for (auto mode : {qvarn::AppThemeMode::light, qvarn::AppThemeMode::dark}) {
            ok = render(route, mode, size, parser.value("settle-ms").toInt(), out) && ok;
        }
    }
    return ok ? 0 : 1;
}
