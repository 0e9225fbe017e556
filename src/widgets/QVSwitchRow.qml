import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A row with a title, an optional subtitle and a switch at its end. The switch shows checked
// (the owner's value) and asks for a change with toggled(wanted); it does not flip by itself,
// so it follows the owner's value once the change was accepted. While busy the switch is
// disabled and a small progress ring stands beside it.
//
// Parts by objectName: objectName + "Switch", "Title", "Subtitle", "Progress".
Item {
    id: row

    property string title
    property string subtitle
    property string iconName
    property bool checked: false
    property bool busy: false

    signal toggled(bool wanted)

    implicitHeight: Math.max(56, layout.implicitHeight + 16)

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        QVIcon {
            visible: row.iconName !== ""
            name: row.iconName
            size: 22
            color: theme.primary
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            QVText {
                objectName: row.objectName !== "" ? row.objectName + "Title" : ""
                Layout.fillWidth: true
                text: row.title
                textStyle: theme.text.titleSmall
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }

            QVText {
                objectName: row.objectName !== "" ? row.objectName + "Subtitle" : ""
                Layout.fillWidth: true
                visible: row.subtitle !== ""
                text: row.subtitle
                textStyle: theme.text.bodySmall
                color: theme.alpha(theme.onSurface, 0.6)
                wrapMode: Text.Wrap
            }
        }

        QVProgressRing {
            objectName: row.objectName !== "" ? row.objectName + "Progress" : ""
            visible: row.busy
            size: 18
            lineWidth: 2
            color: theme.primary
        }

        Switch {
            id: toggle
            objectName: row.objectName !== "" ? row.objectName + "Switch" : ""
            enabled: !row.busy
            checked: row.checked
            // Every flip is only a wish: the switch goes back to the owner's value at once.
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => row.checked)
                row.toggled(wanted)
            }
        }
    }
}
