#include "screens/screen_host.h"

#include <QQmlEngine>
#include <QVariant>

namespace qvarn {

namespace {

constexpr char engineHostProperty[] = "_qvarnApp";

}  // namespace

ScreenHost* ScreenHost::forEngine(const QQmlEngine* engine) {
    return engine
               ? qobject_cast<ScreenHost*>(engine->property(engineHostProperty).value<QObject*>())
               : nullptr;
}

void ScreenHost::bindToEngine(QQmlEngine& engine) {
    engine.setProperty(engineHostProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

void ScreenHost::unbindFromEngine(QQmlEngine& engine) {
    if (forEngine(&engine) == this) {
        engine.setProperty(engineHostProperty, QVariant());
    }
}

}  // namespace qvarn
