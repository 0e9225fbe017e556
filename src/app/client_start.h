#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "platform/single_instance.h"
#include "scope/app_scope.h"

class QQmlApplicationEngine;
class QQuickWindow;

namespace qvarn {

class QvarnApp;

// What the client's start is given: the entry point passes the production setup, the start-up
// benchmark loopback stand-ins and a way to watch the window.
struct ClientStart {
    // Made once the lock is taken, so a second start gives way before setting anything up.
    // None: the production pieces.
    std::function<AppScopeOverrides()> overrides;
    // The socket of the one-instance lock.
    QString instanceName = SingleInstance::nameForCurrentUser();
    // Called once the window is loaded, before the event loop runs.
    std::function<void(QvarnApp& root, QQuickWindow& window)> windowLoaded;
};

// Whether the window starts hidden: a start at log-on goes to the tray, but only where there
// is a tray to find the client in.
bool startsInTray(const QStringList& arguments, bool trayAvailable);

// Loads the client's window over the root, never shown when `hidden`, and holds the root's
// start for the window's first frame (or its limit, for a window that draws none). Null when
// the window did not load.
QQuickWindow* loadClientWindow(QvarnApp& root, QQmlApplicationEngine& engine, bool hidden);

// Whether the program was started as `qvarn --unblock`; read before any application object
// exists, since that run must not open a display.
bool isUnblockStart(int argc, char** argv);

// `qvarn --unblock`: the way out for a user whose client cannot start while the kill switch
// blocks. Makes its own application object without a window, takes no one-instance lock, and
// says on the console what happened. Yields the exit code.
int runUnblockStart(int argc, char** argv, ClientStart start);

// The client's whole run, on the application object the caller made (a QApplication: the
// tray's menu is a widget): the one-instance lock, the backend address check, the window and
// the tray, then the event loop. The root's start hooks, the splash's start-up sequence and the
// tray wait until the window has shown its first frame, which needs none of them. Yields the
// exit code.
int runClient(ClientStart start);

}  // namespace qvarn
