#include "screens/screen_state.h"

#include <QQmlEngine>

#include "app/qvarn_app.h"
#include "platform/debug_log.h"

namespace qvarn {

ScreenState::ScreenState(QObject* parent) : QObject(parent) {}

void ScreenState::attach(AppScope& scope, UiHost& ui) {
    if (_scope) {
        return;
    }
    _scope = &scope;
    _ui = &ui;
    attached();
}

void ScreenState::componentComplete() {
    if (isAttached()) {
        return;
    }
    QvarnApp* app = QvarnApp::forEngine(qmlEngine(this));
    if (app == nullptr) {
        // Without the app the screen would sit idle and silent; say which one it is.
        debugLog(QStringLiteral("[ui] %1 found no running app in its QML engine; it stays idle")
                     .arg(QString::fromLatin1(metaObject()->className())));
        return;
    }
    app->attachScreen(*this);
}

}  // namespace qvarn
