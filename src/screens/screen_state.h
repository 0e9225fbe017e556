#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <exception>

#include "state/async_value.h"

namespace qvarn {

class AppScope;
class UiHost;

// Base of every screen's C++ state. A screen's QML file declares its state object; when the
// object is complete it binds itself to the shell (ScreenHost) bound to its QML engine and
// the screen starts its work in attached() (the first screen of a run once the window is up). One
// that finds no app says so in the log. Tests skip QML and call attach() with their own scope and
// recorder. The state lives exactly as long as the screen is shown, so "still shown" is a QPointer
// to it.
class ScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS

public:
    explicit ScreenState(QObject* parent = nullptr);

    // Binds the state to the app's holders and window, then calls attached(). Once only.
    void attach(AppScope& scope, UiHost& ui);
    bool isAttached() const { return _scope != nullptr; }

    void classBegin() override {}
    void componentComplete() override;

protected:
    // The screen is shown: start timers, loads and start-up sequences here.
    virtual void attached() {}

    // The words a view switches on for a value it waits for: "loading" until the value is there
    // or its failure stands (not while it is fetched again), then `loaded(value)` or "error".
    template <typename T, typename Loaded>
    static QString loadStatus(const AsyncValue<T>* value, Loaded loaded) {
        if (value && value->value()) {
            return loaded(*value->value());
        }
        if (value && value->error() && !value->isLoading()) {
            return QStringLiteral("error");
        }
        return QStringLiteral("loading");
    }
    // The error line under such a value: `describe(failure)`, empty while there is none.
    template <typename T, typename Describe>
    static QString loadError(const AsyncValue<T>* value, Describe describe) {
        return value && value->error() ? describe(value->error()) : QString();
    }
    // A failure as the screens show it: the backend's own answer where it gave one, else the
    // text form of the failure.
    static QString backendFailureText(const std::exception_ptr& failure);

    AppScope& scope() const { return *_scope; }
    UiHost& ui() const { return *_ui; }

private:
    AppScope* _scope = nullptr;
    UiHost* _ui = nullptr;
};

}  // namespace qvarn
