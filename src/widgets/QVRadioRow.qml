import QtQuick
import QtQuick.Layouts

// One choice of a group: a round mark, filled when checked, and a label. A tap (or Enter,
// Return, Space with keyboard focus) emits clicked(); the owner decides what is checked.
//
// Parts by objectName: objectName + "Label", "Mark".
Rectangle {
    id: row

    property string text
    property bool checked: false
    property font textStyle: theme.text.bodyMedium
    property int textWeight: Font.Bold

    signal clicked()

    implicitHeight: Math.max(40, label.implicitHeight + 16)
    implicitWidth: content.implicitWidth + 24
    radius: 10
    color: theme.alpha(theme.onSurface, tapArea.pressed ? 0.06 : 0)
    activeFocusOnTab: true
    border.width: activeFocus ? 2 : 0
    border.color: theme.primary

    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
    Keys.onSpacePressed: row.clicked()

    MouseArea {
        id: tapArea
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12

        Rectangle {
            objectName: row.objectName !== "" ? row.objectName + "Mark" : ""
            implicitWidth: 20
            implicitHeight: 20
            radius: 10
            color: "transparent"
            border.width: 2
            border.color: row.checked ? theme.primary : theme.alpha(theme.onSurface, 0.45)

            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 10
                radius: 5
                color: theme.primary
                visible: row.checked
            }
        }

        QVText {
            id: label
            objectName: row.objectName !== "" ? row.objectName + "Label" : ""
            Layout.fillWidth: true
            text: row.text
            textStyle: row.textStyle
            font.weight: row.textWeight
            wrapMode: Text.Wrap
        }
    }
}
