#pragma once

#include <QObject>

class QQmlEngine;

namespace qvarn {

class HomeScreenState;
class ScreenState;

// What a screen may ask of the shell that shows it. The shell binds itself to the QML engine
// it loads the screens into, so a screen finds it from its own QML context.
class ScreenHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The host bound to that engine; null when there is none.
    static ScreenHost* forEngine(const QQmlEngine* engine);

    // A screen placed in the window begins its work: at once, or when the held start runs.
    virtual void attachScreen(ScreenState& screen) = 0;
    // The home screen now shown; the latest one shown is the one the tray drives.
    virtual void noteHomeScreen(HomeScreenState* screen) = 0;

Q_SIGNALS:
    // The application returned to the foreground.
    void resumed();

protected:
    // Makes this the host of the engine's screens, until it is unbound or destroyed.
    void bindToEngine(QQmlEngine& engine);
    // Lets go of the engine, if this is still its host.
    void unbindFromEngine(QQmlEngine& engine);
};

}  // namespace qvarn
