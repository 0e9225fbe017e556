#include "app/qvarn_app.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <utility>

#include "app/program_setup.h"
#include "connection/auto_mode.h"
#include "platform/debug_log.h"
#include "platform/startup_settings.h"
#include "platform/timers.h"
#include "router/router.h"
#include "router/router_ui_host.h"
#include "scope/app_scope.h"
#include "screens/home/home_screen.h"
#include "screens/screen_state.h"
#include "theme/theme.h"
#include "theme/theme_provider.h"
#include "updates/updater.h"
#include "vpn/firewall/kill_switch.h"
#include "vpn/vpn_service.h"

namespace qvarn {

QvarnApp::QvarnApp(AppScope& scope, QObject* parent)
    : ScreenHost(parent),
      _scope(scope),
      _router(buildRouter()),
      _uiHost(std::make_unique<RouterUiHost>(*_router)),
      _theme(std::make_unique<QVTheme>()) {
    useProgramLocale();
    connect(&_scope.themeProvider(), &ThemeNotifier::darkChanged, this,
            [this] { applyTheme(true); });
    applyTheme(false);
}

QvarnApp::~QvarnApp() {
    disconnect(_updateSubscription);
    if (_engine) {
        unbindFromEngine(*_engine);
    }
}

void QvarnApp::expose(QQmlEngine& engine) {
    registerBundledFonts();
    _engine = &engine;
    bindToEngine(engine);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("theme"), _theme.get());
}

QvarnApp* QvarnApp::forEngine(const QQmlEngine* engine) {
    return qobject_cast<QvarnApp*>(ScreenHost::forEngine(engine));
}

QvarnApp* QvarnApp::create(QQmlEngine* engine, QJSEngine*) {
    QvarnApp* app = forEngine(engine);
    if (app == nullptr) {
        debugLog(QStringLiteral("[ui] App used in a QML engine that has no running app"));
        return nullptr;
    }
    // The root belongs to main (or the test), never to the engine.
    QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
    return app;
}

UpdaterNotifier* QvarnApp::updater() {
    return &_scope.updaterProvider();
}

UiHost& QvarnApp::uiHost() {
    return *_uiHost;
}

QObject* QvarnApp::uiHostObject() {
    return _uiHost.get();
}

void QvarnApp::load(QQmlApplicationEngine& engine) {
    expose(engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Qvarn/app/Main.qml")));
}

void QvarnApp::loadAndStartOnFirstFrame(QQmlApplicationEngine& engine) {
    // Set before loading, because screens created during load() may already call attachScreen()
    // and must be queued.
    _holdingStart = true;
    load(engine);
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    // Without a window no frame will ever come, so the start runs at once instead of waiting for
    // the limit.
    if (window == nullptr) {
        startHeld();
        return;
    }
    // Frames are announced from the render thread; the start runs on this one, after the
    // frame, never inside it.
    _firstFrame = connect(window, &QQuickWindow::frameSwapped, this, &QvarnApp::startHeld,
                          Qt::QueuedConnection);
    // A window that stays hidden swaps no frames; the timer starts the client then. Whichever of
    // the two comes first wins.
    _firstFrameTimer = _scope.timers().singleShot(firstFrameLimit, [this] { startHeld(); });
}

void QvarnApp::attachScreen(ScreenState& screen) {
    if (_holdingStart) {
        _heldScreens.emplace_back(&screen);
        return;
    }
    screen.attach(_scope, *_uiHost);
}

// Both the frame signal and the timer lead here. The first call clears the flag, and a later one,
// such as a frame already queued, returns at once.
void QvarnApp::startHeld() {
    if (!_holdingStart) {
        return;
    }
    _holdingStart = false;
    disconnect(_firstFrame);
    _firstFrameTimer.reset();
    // Runs before the held screens attach, but after the flag is cleared, so a screen placed
    // during the start attaches directly.
    start();
    // A screen replaced before the window came up was never shown, and starts nothing.
    const std::vector<QPointer<ScreenState>> held = std::exchange(_heldScreens, {});
    for (const QPointer<ScreenState>& screen : held) {
        if (screen) {
            screen->attach(_scope, *_uiHost);
        }
    }
}

void QvarnApp::followRefusedAccount() {
    // As the settings' sign-out: no blocking rule while signed out, and the sign-in screen,
    // unless a required update holds the window.
    _scope.killSwitchProvider().signOut();
    if (!_scope.updaterProvider().blocksApp()) {
        uiHost().go(QStringLiteral("/login"));
    }
}

void QvarnApp::start() {
    if (_started) {
        return;
    }
    _started = true;
    if (auto* guiApp = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(guiApp, &QGuiApplication::applicationStateChanged, this,
                &QvarnApp::handleApplicationState);
    }
    UpdaterNotifier& updater = _scope.updaterProvider();
    _updateSubscription =
        connect(&updater, &UpdaterNotifier::stateChanged, this, &QvarnApp::followUpdateState);
    connect(this, &QvarnApp::resumed, this,
            [this] { _scope.updaterProvider().check(/*maxAttempts=*/2); });
    // Only the cached verdict here: the first check is the splash's, once the tunnels of an
    // earlier run are gone, so no request goes out while their routes are being torn down.
    updater.applyCachedRelease();
    connect(&_scope.sessionProvider(), &SessionNotifier::refusedByBackend, this,
            &QvarnApp::followRefusedAccount);
    _scope.autoModeProvider();
    _connectAtStart = _scope.startupSettingsProvider().connectOnStart();
    if (_connectAtStart) {
        connect(_router.get(), &Router::currentChanged, this, &QvarnApp::followStartRoute);
    }
    // Tunnels outlive the client, except the one whose bridge lives in it.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [] {
        if (VpnService* vpn = VpnService::existingInstance()) {
            vpn->releaseOnExit();
        }
    });
    Q_EMIT started();
}

// Watches the route until the start is decided. "/" keeps watching; "/home" stops watching but
// keeps the wish to connect for noteHomeScreen(); "/login" drops the wish and stops.
void QvarnApp::followStartRoute() {
    const QString path = _router->currentPath();
    // A sign-in, the update screen or anything else first: the user is there to act.
    if (path != QLatin1String("/") && path != QLatin1String("/home")) {
        _connectAtStart = false;
    }
    if (!_connectAtStart || path != QLatin1String("/")) {
        disconnect(_router.get(), &Router::currentChanged, this, &QvarnApp::followStartRoute);
    }
}

void QvarnApp::followUpdateState() {
    const QString updateRoute = QStringLiteral("/update-required");
    // The path check keeps repeated state changes from navigating to the update screen again while
    // it is already shown.
    if (_scope.updaterProvider().state().blocksApp() && _router->currentPath() != updateRoute) {
        _router->go(updateRoute);
    }
}

// A route without a plan yields an invalid variant, which QML sees as undefined.
QVariantMap QvarnApp::resolve(const QString& location) const {
    const RouteMatch match = resolveRoute(location);
    return {
        {"location", match.location}, {"path", match.path},
        {"screen", match.screen},     {"view", QStringLiteral("qrc:/qt/qml/Qvarn/") + match.view},
        {"known", match.known},       {"plan", match.plan ? QVariant(*match.plan) : QVariant()},
    };
}

void QvarnApp::reportViewFailure(const QString& location, const QString& view,
                                 const QString& reason) const {
    debugLog(QStringLiteral("[router] %1: the view %2 did not load: %3")
                 .arg(location, view, reason.simplified()));
}

void QvarnApp::noteHomeScreen(HomeScreenState* screen) {
    _homeScreen = screen;
    // Reading and clearing in one step makes the connect at start happen at most once, however
    // often a home screen is placed later. The queued call is dropped if the screen is destroyed
    // first.
    if (std::exchange(_connectAtStart, false)) {
        QMetaObject::invokeMethod(screen, &HomeScreenState::connectAtStart, Qt::QueuedConnection);
    }
    if (_connectControlPending) {
        _connectControlPending = false;
        // Not while the screen is being placed: a screen its control opens must wait for that.
        QMetaObject::invokeMethod(screen, &HomeScreenState::tapConnect, Qt::QueuedConnection);
    }
}

bool QvarnApp::connectControlReachable() const {
    // Looks at the bottom of the stack, not the top: with "/home" below another screen the control
    // is still reachable, with "/login" at the bottom it is not. The stack must not be empty.
    return resolveRoute(_router->stack().constFirst()).path == QStringLiteral("/home");
}

void QvarnApp::runConnectControl() {
    if (!connectControlReachable() || _scope.connectAttemptProvider().value()) {
        return;
    }
    // The bottom route is known to be home here, so popping everything above it brings the home
    // screen to the front before its control runs.
    while (_router->canPop()) {
        _router->pop();
    }
    if (_homeScreen) {
        _homeScreen->tapConnect();
        return;
    }
    // The home screen was not placed yet: the one placed next runs it.
    _connectControlPending = true;
}

void QvarnApp::handleApplicationState(Qt::ApplicationState state) {
    const bool wasAway = _lastState != Qt::ApplicationActive;
    _lastState = state;
    // Only a change into the active state counts: active, inactive, active emits once on the
    // return, while a repeated active emits nothing.
    if (state == Qt::ApplicationActive && wasAway) {
        Q_EMIT resumed();
        Q_EMIT _scope.applicationResumed();
    }
}

void QvarnApp::applyTheme(bool animate) {
    _theme->apply(_scope.themeProvider().dark() ? QVTheme::dark() : QVTheme::light(), animate);
}

}  // namespace qvarn
