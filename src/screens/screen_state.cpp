#include "screens/screen_state.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "app/qvarn_app.h"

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
    QQmlContext* context = qmlContext(this);
    auto* app = context ? qobject_cast<QvarnApp*>(
                              context->contextProperty(QStringLiteral("app")).value<QObject*>())
                        : nullptr;
    if (app) {
        attach(app->scope(), app->uiHost());
    }
}

}  // namespace qvarn
