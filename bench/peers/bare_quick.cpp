// The smallest Qt Quick program a start-up can be measured against: one window, one text. With
// "controls" as its second argument it uses Qt Quick Controls in the Material style instead,
// as the client does, to show how much of a difference the style's modules make on their own.
// With "pulse" it shows the client's window size with one 220 px disc that scales by 3 % back
// and forth every 2 s: the least a window with the connect control's pulse can cost.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include "start_report.h"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const int settleMs = argc > 1 ? QString(argv[1]).toInt() : 2500;
    const QString mode = argc > 2 ? QString(argv[2]) : QString();
    QQmlApplicationEngine engine;
    if (mode == QLatin1String("pulse")) {
        engine.loadData(R"(
            import QtQuick
            Window {
                width: 440; height: 780; visible: true
                Rectangle {
                    property real pulse: 0
                    anchors.centerIn: parent
                    width: 220; height: 220; radius: 110
                    color: "#FF6A00"
                    scale: 1 + 0.03 * pulse
                    SequentialAnimation on pulse {
                        loops: Animation.Infinite
                        NumberAnimation { from: 0; to: 1; duration: 2000; easing.type: Easing.InOutSine }
                        NumberAnimation { from: 1; to: 0; duration: 2000; easing.type: Easing.InOutSine }
                    }
                }
            })");
    } else if (mode == QLatin1String("controls")) {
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
