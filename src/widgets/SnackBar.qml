import QtQuick
import QtQuick.Controls

// A transient message at the bottom of the window.
Rectangle {
    id: bar
    property alias text: label.text

    function show(message) {
        label.text = message
        bar.opacity = 1
        hideTimer.restart()
    }

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: 16
    height: label.implicitHeight + 28
    radius: 12
    color: theme.dark ? "#2A2A30" : "#1F1F24"
    opacity: 0
    visible: opacity > 0
    z: 100

    Behavior on opacity { NumberAnimation { duration: 150 } }

    QVText {
        id: label
        objectName: "snackText"
        anchors.fill: parent
        anchors.margins: 14
        textStyle: theme.text.bodyMedium
        color: "white"
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }

    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: bar.opacity = 0
    }
}
