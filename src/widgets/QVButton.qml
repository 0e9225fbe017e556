import QtQuick
import QtQuick.Controls

// The one button of the kit, in three kinds of the same height: "filled" (the main action),
// "outlined" and "text". While busy it is disabled and shows a small progress ring instead of
// its label. Focus moves to it with Tab; Space, Enter and Return press it.
Button {
    id: control

    // "filled", "outlined" or "text".
    property string kind: "filled"
    property bool busy: false
    // A QVIcon name shown before the label; empty: none.
    property string iconName

    readonly property bool filled: kind === "filled"
    readonly property color ink: filled ? theme.onPrimary : theme.primary

    enabled: !busy
    font: theme.text.labelLarge
    leftPadding: kind === "text" ? 16 : 24
    rightPadding: kind === "text" ? 16 : 24
    topPadding: 14
    bottomPadding: 14
    // The style's insets would add invisible height; the kit's buttons are exactly 48 high.
    topInset: 0
    bottomInset: 0
    focusPolicy: Qt.StrongFocus

    Keys.onReturnPressed: (event) => { if (control.enabled) control.clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { if (control.enabled) control.clicked(); event.accepted = true }

    contentItem: Item {
        implicitWidth: label.implicitWidth + (icon.visible ? icon.width + row.spacing : 0)
        implicitHeight: Math.max(20, label.implicitHeight)

        Row {
            id: row
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 10
            visible: !control.busy

            QVIcon {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== ""
                name: control.iconName
                size: 20
                color: control.ink
            }

            Text {
                id: label
                objectName: control.objectName !== "" ? control.objectName + "Label" : ""
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth,
                                row.parent.width - (icon.visible ? icon.width + row.spacing : 0))
                text: control.text
                textFormat: Text.PlainText
                font: control.font
                color: control.ink
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
            }
        }

        QVProgressRing {
            objectName: control.objectName !== "" ? control.objectName + "Progress" : ""
            anchors.centerIn: parent
            visible: control.busy
            size: 20
            lineWidth: 2
            color: control.ink
        }
    }

    background: Rectangle {
        implicitHeight: 48
        radius: theme.buttonRadius
        color: control.filled
               ? theme.primary
               : theme.alpha(theme.primary, control.down ? 0.10 : control.hovered ? 0.05 : 0)
        border.color: control.kind === "outlined" ? theme.primary
                      : control.visualFocus ? theme.onSurface : "transparent"
        border.width: control.kind === "outlined" ? (control.visualFocus ? 2.5 : 1.5)
                      : control.visualFocus ? 2 : 0
        opacity: control.busy ? 0.85
               : !control.enabled ? 0.4
               : control.filled && control.down ? 0.85 : 1.0
    }
}
