import QtQuick

// A small spinning ring for work in progress.
Item {
    id: ring

    property real size: 20
    property real lineWidth: 2
    property color color: "white"

    implicitWidth: size
    implicitHeight: size

    // A canvas rather than a Shape, for the same reason as QVIcon's.
    Canvas {
        id: arc
        anchors.fill: parent
        antialiasing: true

        onPaint: {
            const context = getContext("2d")
            context.reset()
            context.strokeStyle = ring.color
            context.lineWidth = ring.lineWidth
            context.lineCap = "round"
            const radius = (ring.size - ring.lineWidth) / 2
            context.beginPath()
            context.arc(ring.size / 2, ring.size / 2, radius, -Math.PI / 2, Math.PI, false)
            context.stroke()
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            // Not while the window is hidden to the tray or minimised.
            running: ring.visible && ring.Window.window !== null
                     && ring.Window.visibility !== Window.Hidden
                     && ring.Window.visibility !== Window.Minimized
        }
    }

    onColorChanged: arc.requestPaint()
    onSizeChanged: arc.requestPaint()
    onLineWidthChanged: arc.requestPaint()
}
