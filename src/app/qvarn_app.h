#pragma once

#include <QObject>
#include <QVariantMap>
#include <memory>

#include "router/router.h"
#include "state/session.h"
#include "state/theme_provider.h"
#include "state/updater.h"
#include "theme/theme.h"

class QQmlApplicationEngine;

namespace qvarn {

class AppScope;
class RouterUiHost;
class UiHost;

// The root component: owns the router and the live theme, hosts the app-wide start hooks and
// watches the application's lifecycle.
class QvarnApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(qvarn::Router* router READ router CONSTANT)
    Q_PROPERTY(QObject* uiHost READ uiHostObject CONSTANT)

public:
    explicit QvarnApp(AppScope& scope, QObject* parent = nullptr);
    ~QvarnApp() override;

    // Exposes the root to QML and loads the window.
    void load(QQmlApplicationEngine& engine);
    // Runs once, when the root is first shown: watches the lifecycle and the update state,
    // then starts the release checker.
    void start();

    AppScope& scope() { return _scope; }
    Router* router() { return _router.get(); }
    QVTheme* theme() { return _theme.get(); }
    UpdaterNotifier* updater();
    UiHost& uiHost();
    QObject* uiHostObject();

    // What a location shows: screen, path, known, plan (or null).
    Q_INVOKABLE QVariantMap resolve(const QString& location) const;

    // The lifecycle as the platform reports it; "resumed" is a return to the foreground.
    void handleApplicationState(Qt::ApplicationState state);

Q_SIGNALS:
    void resumed();

private:
    void applyTheme(bool animate);
    // A required update replaces whatever is shown with the update screen; there is no way back.
    void followUpdateState();

    AppScope& _scope;
    std::unique_ptr<Router> _router;
    std::unique_ptr<RouterUiHost> _uiHost;
    std::unique_ptr<QVTheme> _theme;
    QMetaObject::Connection _updateSubscription;
    bool _started = false;
    Qt::ApplicationState _lastState = Qt::ApplicationActive;
};

}  // namespace qvarn
