import QtQuick
import QtQuick.Layouts

// A tinted field with a text to copy (a code, a link) and the copy icon; the whole field takes
// the tap, and Space or Enter when it has the focus. Large shows the text big and spaced out.
Rectangle {
    id: field

    property string text
    property bool large: false
    signal tapped()

    implicitHeight: fieldRow.implicitHeight + (large ? 28 : 24)
    radius: 14
    color: theme.alpha(theme.primary, hover.containsMouse ? 0.14 : 0.08)
    border.width: activeFocus ? 2 : 0
    border.color: theme.primary

    Accessible.role: Accessible.Button
    Accessible.name: text
    activeFocusOnTab: true
    Keys.onSpacePressed: tapped()
    Keys.onReturnPressed: tapped()
    Keys.onEnterPressed: tapped()

    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: field.tapped()
    }

    RowLayout {
        id: fieldRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 14
        spacing: 12

        QVText {
            objectName: field.objectName + "Text"
            Layout.fillWidth: true
            text: field.text
            font.family: "monospace"
            font.pixelSize: field.large ? 22 : 14
            font.letterSpacing: field.large ? 4 : 0.5
            font.weight: field.large ? Font.Bold : Font.Normal
            elide: Text.ElideRight
        }

        QVIcon {
            name: "copy"
            size: 20
            color: theme.primary
        }
    }
}
