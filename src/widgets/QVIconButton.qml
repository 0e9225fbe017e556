import QtQuick
import QtQuick.Controls

// A round, borderless button that is only an icon: app bar actions, a close cross, a row's
// delete. The tooltip names the action, for the pointer and for accessibility; while busy it
// spins instead of showing its icon and takes no taps.
ToolButton {
    id: button

    property string iconName
    property real iconSize: 24
    property color iconColor: theme.onSurface
    property string tooltip
    property bool busy: false
    property color busyColor: theme.primary

    enabled: !busy
    focusPolicy: Qt.StrongFocus
    Accessible.name: tooltip
    ToolTip.visible: hovered && tooltip !== ""
    ToolTip.text: tooltip

    // The style stretches the content item to the button's height; the icon keeps its square
    // and sits in the middle.
    contentItem: Item {
        implicitWidth: button.iconSize
        implicitHeight: button.iconSize

        QVIcon {
            objectName: button.objectName !== "" ? button.objectName + "Icon" : ""
            anchors.centerIn: parent
            visible: !button.busy
            name: button.iconName
            size: button.iconSize
            color: button.iconColor
            opacity: button.enabled ? 1 : 0.4
        }

        QVProgressRing {
            objectName: button.objectName !== "" ? button.objectName + "Progress" : ""
            anchors.centerIn: parent
            visible: button.busy
            size: Math.round(button.iconSize * 0.75)
            lineWidth: 2
            color: button.busyColor
        }
    }
}
