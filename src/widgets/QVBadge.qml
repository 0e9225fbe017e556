import QtQuick

// A small pill with a label: tinted (the tone at 12 % behind the tone-coloured label) or filled
// (the tone behind a white label), with an optional icon before the label.
Rectangle {
    id: badge

    property string text
    property string iconName
    property color tone: theme.primary
    property bool filled: false
    property font textStyle: theme.text.labelSmall
    property int weight: Font.ExtraBold
    property real letterSpacing: 0

    readonly property color ink: filled ? "white" : tone

    implicitWidth: content.implicitWidth + 16
    implicitHeight: Math.max(20, content.implicitHeight + 6)
    radius: height / 2
    color: filled ? tone : theme.alpha(tone, 0.12)

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 4

        QVIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: badge.iconName !== ""
            name: badge.iconName
            size: badge.textStyle.pixelSize + 2
            color: badge.ink
        }

        QVText {
            objectName: badge.objectName !== "" ? badge.objectName + "Text" : ""
            anchors.verticalCenter: parent.verticalCenter
            text: badge.text
            textStyle: badge.textStyle
            font.weight: badge.weight
            font.letterSpacing: badge.letterSpacing
            color: badge.ink
        }
    }
}
