#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQmlParserStatus>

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

    AppScope& scope() const { return *_scope; }
    UiHost& ui() const { return *_ui; }

private:
    AppScope* _scope = nullptr;
    UiHost* _ui = nullptr;
};

}  // namespace qvarn
