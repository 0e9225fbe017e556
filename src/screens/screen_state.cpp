#include "screens/screen_state.h"

#include <QQmlEngine>

#include "api/http_client.h"
#include "base/state_error.h"
#include "platform/debug_log.h"
#include "screens/screen_host.h"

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

QString ScreenState::backendFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestError& request) {
        return request.inner() ? errorText(*request.inner()) : errorText(request);
    } catch (...) {
        return errorText(std::current_exception());
    }
}

void ScreenState::componentComplete() {
    if (isAttached()) {
        return;
    }
    ScreenHost* host = ScreenHost::forEngine(qmlEngine(this));
    if (host == nullptr) {
        // Without the app the screen would sit idle and silent; say which one it is.
        debugLog(QStringLiteral("[ui] %1 found no running app in its QML engine; it stays idle")
                     .arg(QString::fromLatin1(metaObject()->className())));
        return;
    }
    host->attachScreen(*this);
}

}  // namespace qvarn
