import QtQuick
import Qvarn

// The brand mark traced stroke by stroke after a short pause, then breathing in opacity.
// Everything it runs belongs to it, so removing it before the pause ends never starts the
// tracing.
Item {
    id: root

    property real size: 240
    property color color: "#FF6A00"
    property int drawDuration: 2700
    property int startDelay: 500

    width: size
    height: size

    QVLogoCanvas {
        id: canvas
        objectName: "animatedLogoCanvas"
        anchors.fill: parent
        color: root.color
        progress: 0
        pulse: 0
    }

    NumberAnimation {
        id: draw
        objectName: "animatedLogoDraw"
        target: canvas
        property: "progress"
        from: 0
        to: 1
        duration: root.drawDuration
        easing.type: Easing.Linear
    }

    SequentialAnimation {
        id: pulse
        objectName: "animatedLogoPulse"
        loops: Animation.Infinite

        NumberAnimation {
            target: canvas
            property: "pulse"
            from: 0
            to: 1
            duration: 2800
            easing.type: Easing.Linear
        }
        NumberAnimation {
            target: canvas
            property: "pulse"
            from: 1
            to: 0
            duration: 2800
            easing.type: Easing.Linear
        }
    }

    Timer {
        id: startTimer
        objectName: "animatedLogoStart"
        interval: root.startDelay
        repeat: false
        onTriggered: draw.start()
    }

    Component.onCompleted: {
        pulse.start()
        startTimer.start()
    }
}
