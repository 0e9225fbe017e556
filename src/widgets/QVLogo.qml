import QtQuick
import Qvarn

// The logo picture, optionally followed by the word mark; only as wide as its content.
Row {
    id: root

    property real size: 40
    property bool showWordmark: false

    spacing: showWordmark ? size * 0.25 : 0

    Image {
        objectName: "qvLogoPicture"
        width: root.size
        height: root.size
        source: "qrc:/qt/qml/Qvarn/assets/logo/qvarn-logo.png"
        sourceSize: Qt.size(512, 512)
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }

    Text {
        objectName: "qvLogoWordmark"
        visible: root.showWordmark
        anchors.verticalCenter: parent.verticalCenter
        text: "Qvarn"
        textFormat: Text.PlainText
        color: theme.onSurface
        font.family: theme.fontFamily
        font.pixelSize: root.size * 0.65
        font.weight: Font.ExtraBold
        font.letterSpacing: 1.5
    }
}
