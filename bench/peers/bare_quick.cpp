// The smallest Qt Quick program a start-up can be measured against: one window, one text. With
// "controls" as its second argument it uses Qt Quick Controls in the Material style instead,
// as the client does, to show how much of a difference the style's modules make on their own.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include "start_report.h"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const int settleMs = argc > 1 ? QString(argv[1]).toInt() : 2500;
    const bool controls = argc > 2 && QString(argv[2]) == QLatin1String("controls");
    QQmlApplicationEngine engine;
    if (controls) {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        engine.loadData(R"(
            import QtQuick
            import QtQuick.Controls
            ApplicationWindow {
                width: 420; height: 760; visible: true
                Label { anchors.centerIn: parent; text: "Qvarn" }
            })");
    } else {
        engine.loadData(R"(
            import QtQuick
            Window {
                width: 420; height: 760; visible: true
                Text { anchors.centerIn: parent; text: "Qvarn" }
            })");
    }
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    qvarn::bench::reportFirstFrame(*qobject_cast<QQuickWindow*>(engine.rootObjects().first()),
                                   settleMs);
    return QGuiApplication::exec();
}
