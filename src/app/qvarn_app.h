#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <vector>

#include "router/router.h"
#include "screens/screen_host.h"
#include "session/session.h"
#include "theme/theme.h"
#include "theme/theme_provider.h"
#include "updates/updater.h"

class QJSEngine;
class QQmlApplicationEngine;
class QQmlEngine;

namespace qvarn {

class AppScope;
class HomeScreenState;
class RouterUiHost;
class ScreenState;
class TimerHandle;
class UiHost;

// The root component: owns the router and the live theme, hosts the app-wide start hooks and
// watches the application's lifecycle. QML reaches it as the singleton App of the engine it
// was loaded into, so a view that uses it without a running app fails loudly.
class QvarnApp : public ScreenHost {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(qvarn::Router* router READ router CONSTANT)
    Q_PROPERTY(QObject* uiHost READ uiHostObject CONSTANT)

public:
    explicit QvarnApp(AppScope& scope, QObject* parent = nullptr);
    ~QvarnApp() override;

    // Exposes the root to QML and loads the window.
    void load(QQmlApplicationEngine& engine);
    // Loads the window as load() does, but holds everything the first frame does not need
    // until the window has shown that frame: then the root starts (start()) and the screen
    // placed meanwhile (the splash) begins its work. A window that shows no frame (one
    // started minimised) starts after firstFrameLimit all the same.
    void loadAndStartOnFirstFrame(QQmlApplicationEngine& engine);
    static constexpr std::chrono::milliseconds firstFrameLimit{2000};
    void attachScreen(ScreenState& screen) override;
    // Binds the root to an engine without loading the window (views loaded by hand in tests
    // and the screenshot tool).
    void expose(QQmlEngine& engine);
    // The root bound to that engine; null when there is none.
    static QvarnApp* forEngine(const QQmlEngine* engine);
    // The singleton App for QML.
    static QvarnApp* create(QQmlEngine* engine, QJSEngine* scriptEngine);
    // Runs once, when the root is first shown: watches the lifecycle and the update state,
    // then starts the release checker.
    void start();

    AppScope& scope() { return _scope; }
    Router* router() { return _router.get(); }
    QVTheme* theme() { return _theme.get(); }
    UpdaterNotifier* updater();
    UiHost& uiHost();
    QObject* uiHostObject();

    // What a location shows: screen, view (URL), path, known, plan (or null).
    Q_INVOKABLE QVariantMap resolve(const QString& location) const;
    // The shell could not load a route's view; it shows the route-error page instead.
    Q_INVOKABLE void reportViewFailure(const QString& location, const QString& view,
                                       const QString& reason) const;

    void noteHomeScreen(HomeScreenState* screen) override;
    // Whether the home screen's connect control can be run from outside the window: only while
    // the home screen is at the bottom of the stack (not during the splash, on the
    // administrator screen or on a required update).
    bool connectControlReachable() const;
    // Runs the home screen's connect control, returning to it first when screens stand above
    // it. Does nothing when the control is out of reach or an attempt is already running.
    void runConnectControl();
    // Whether the home screen the splash leads to will connect on its own (the user's choice
    // to connect at start, once per run, only for a session restored at start).
    bool connectAtStartPending() const { return _connectAtStart; }

    // The lifecycle as the platform reports it; "resumed" is a return to the foreground.
    void handleApplicationState(Qt::ApplicationState state);

Q_SIGNALS:
    // start() has run its hooks; what hangs on the root's start (the tray) follows.
    void started();

private:
    void applyTheme(bool animate);
    // The window is up (or has had its time): the held start runs.
    void startHeld();
    // A required update replaces whatever is shown with the update screen; there is no way back.
    void followUpdateState();
    // The backend refused the signed-in account while the app ran.
    void followRefusedAccount();
    // Connect at start holds only while the splash leads straight home.
    void followStartRoute();

    AppScope& _scope;
    std::unique_ptr<Router> _router;
    std::unique_ptr<RouterUiHost> _uiHost;
    std::unique_ptr<QVTheme> _theme;
    QMetaObject::Connection _updateSubscription;
    QPointer<QQmlEngine> _engine;
    bool _started = false;
    // Screens placed before the held start ran, in the order they were placed.
    bool _holdingStart = false;
    std::vector<QPointer<ScreenState>> _heldScreens;
    QMetaObject::Connection _firstFrame;
    std::unique_ptr<TimerHandle> _firstFrameTimer;
    QPointer<HomeScreenState> _homeScreen;
    bool _connectControlPending = false;
    bool _connectAtStart = false;
    Qt::ApplicationState _lastState = Qt::ApplicationActive;
};

}  // namespace qvarn
