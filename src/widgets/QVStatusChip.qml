import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A one-line status that can be tapped for more: a spinner or an icon, a bold label cut with an
// ellipsis and a chevron, all in one tint over a faint wash of it. As wide as its content.
AbstractButton {
    id: chip

    property color tint: theme.primary
    property string iconName
    property bool busy: false

    implicitWidth: chipRow.implicitWidth + 24
    implicitHeight: Math.max(40, chipRow.implicitHeight + 12)
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: 8
        color: theme.alpha(chip.tint, chip.hovered ? 0.18 : 0.12)
        border.width: chip.visualFocus ? 2 : 0
        border.color: chip.tint
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    contentItem: Item {
        RowLayout {
            id: chipRow
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 0

            QVProgressRing {
                objectName: chip.objectName + "Spinner"
                visible: chip.busy
                size: 16
                lineWidth: 2
                color: chip.tint
            }

            QVIcon {
                objectName: chip.objectName + "Icon"
                visible: !chip.busy
                name: chip.iconName
                size: 18
                color: chip.tint
            }

            QVText {
                objectName: chip.objectName + "Label"
                Layout.leftMargin: 8
                Layout.fillWidth: true
                text: chip.text
                font.weight: Font.Bold
                color: chip.tint
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            QVIcon {
                Layout.leftMargin: 4
                name: "chevronRight"
                size: 16
                color: chip.tint
            }
        }
    }
}
