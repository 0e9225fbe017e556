import QtQuick
import QtQuick.Shapes
import Qvarn

// The large round connect control. It shows the tunnel state it is given and reports taps,
// except while connecting, when it only spins.
Item {
    id: control
    objectName: "connectButton"

    // "disconnected", "connecting", "connected" or "error".
    property string vpnState: "disconnected"
    signal tapped()

    readonly property bool connected: vpnState === "connected"
    readonly property bool connecting: vpnState === "connecting"
    readonly property color accent: "#FF6A00"
    readonly property color accentEdge: "#D94D00"
    // 0 → 1 → 0 every 2 seconds; drives the pulse when connected.
    property real pulse: 0
    // The window shows the control: neither hidden to the tray nor minimised. Off screen
    // nothing of it animates, so the client costs no frames there.
    readonly property bool onScreen: visible && Window.window !== null
                                     && Window.visibility !== Window.Hidden
                                     && Window.visibility !== Window.Minimized

    implicitWidth: 220
    implicitHeight: 220
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label.text

    function activate() {
        if (!connecting)
            tapped()
    }

    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()
    Keys.onSpacePressed: activate()

    SequentialAnimation on pulse {
        objectName: "connectPulse"
        // Only the connected control pulses; elsewhere the value is not shown.
        running: control.connected && control.onScreen
        loops: Animation.Infinite
        onRunningChanged: if (!running) control.pulse = 0
        NumberAnimation { from: 0; to: 1; duration: 2000; easing.type: Easing.InOutSine }
        NumberAnimation { from: 1; to: 0; duration: 2000; easing.type: Easing.InOutSine }
    }

    Item {
        id: disc
        anchors.centerIn: parent
        width: 220
        height: 220
        // The pulse moves the disc's edge by 3.3 px at most. It is shown in 13 steps of about a
        // quarter pixel of that edge, finer than the eye tells apart, so the window draws a
        // frame only when the picture changes: a few a second instead of every screen refresh.
        readonly property int pulseSteps: 13
        scale: control.connected ? 1 + 0.03 * Math.round(control.pulse * pulseSteps) / pulseSteps
                                 : 1

        // The glow, the disc and its face in one texture while connected, the state that
        // pulses: a pulse frame then only scales that texture instead of drawing the glow, the
        // gradient and the text afresh. In the other states they are drawn directly, unscaled.
        Item {
            id: face
            objectName: "connectFace"
            anchors.centerIn: parent
            width: glow.width
            height: glow.height
            layer.enabled: control.connected
            layer.smooth: true

            QVBoxShadow {
                id: glow
                objectName: "connectGlow"
                readonly property real spread: control.connected ? 6 : 0
                anchors.centerIn: parent
                width: disc.width + 2 * (extent + spread)
                height: width
                color: Qt.rgba(1, 106 / 255, 0, control.connected ? 0.45 : 0.18)
                blurRadius: control.connected ? 60 : 32
                cornerRadius: disc.width / 2 + spread
            }

            Shape {
                anchors.centerIn: parent
                width: disc.width
                height: disc.height
                layer.enabled: true
                layer.samples: 4

                ShapePath {
                    strokeColor: "transparent"
                    fillGradient: RadialGradient {
                        centerX: 110; centerY: 110; centerRadius: 110
                        focalX: 110; focalY: 110
                        GradientStop { position: 0; color: control.accent }
                        GradientStop { position: 1; color: control.accentEdge }
                    }
                    PathAngleArc {
                        centerX: 110; centerY: 110
                        radiusX: 110; radiusY: 110
                        startAngle: 0; sweepAngle: 360
                    }
                }
            }

            Column {
                anchors.centerIn: parent
                visible: !control.connecting
                spacing: 6

                QVIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: control.connected ? "power" : "bolt"
                    size: 72
                    color: "white"
                }

                Text {
                    id: label
                    objectName: "connectLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: control.connected ? "ВКЛЮЧЕНО" : "ПОДКЛЮЧИТЬ"
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.ExtraBold
                    font.letterSpacing: 1.5
                }
            }
        }

        QVProgressRing {
            objectName: "connectSpinner"
            anchors.centerIn: parent
            visible: control.connecting
            size: 64
            lineWidth: 5
            color: "white"
        }

        MouseArea {
            objectName: "connectTapArea"
            anchors.fill: parent
            enabled: !control.connecting
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            // Only the disc itself, not the corners of its square.
            onClicked: mouse => {
                if (Math.hypot(mouse.x - width / 2, mouse.y - height / 2) <= width / 2)
                    control.activate()
            }
        }
    }
}
