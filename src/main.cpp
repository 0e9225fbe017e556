/*
 * Chooses between two runs: an unblock start is handed to runUnblockStart before this function
 * creates a QApplication, while any other start runs the client with one in place. Either way the
 * ClientStart prepared above is moved away.
 */
#include <QApplication>
#include <QtQml/QQmlExtensionPlugin>

#include "app/client_start.h"
#include "app/demo_setup.h"
#include "app/qvarn_app.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

int main(int argc, char* argv[]) {
    qvarn::ClientStart start;
#ifdef QVARN_DEMO_BUILD
    start.overrides = qvarn::demoOverrides;
    start.windowLoaded = [](qvarn::QvarnApp& root, QQuickWindow&) {
        qvarn::logDemoNavigation(*root.router());
    };
#endif
    if (qvarn::isUnblockStart(argc, argv)) {
        return qvarn::runUnblockStart(argc, argv, std::move(start));
    }
    // A QApplication rather than a QGuiApplication: the tray's menu is a widget.
    QApplication application(argc, argv);
    return qvarn::runClient(std::move(start));
}
