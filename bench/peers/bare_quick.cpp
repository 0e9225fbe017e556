// The smallest Qt Quick program a start-up can be measured against: one window, one text.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "start_report.h"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const int settleMs = argc > 1 ? QString(argv[1]).toInt() : 2500;
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        Window {
            width: 420; height: 760; visible: true
            Text { anchors.centerIn: parent; text: "Qvarn" }
        })");
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    qvarn::bench::reportFirstFrame(*qobject_cast<QQuickWindow*>(engine.rootObjects().first()),
                                   settleMs);
    return QGuiApplication::exec();
}
