import QtQuick
import Qvarn

// The logo picture on a dark rounded tile with a soft orange glow around it.
Item {
    id: root

    property real size: 90
    // Kept for callers; the tile is always drawn with the brand's 28.
    property real radius: 28

    readonly property real tileRadius: 28

    width: size
    height: size

    QVBoxShadow {
        objectName: "qvLogoBadgeShadow"
        anchors.fill: parent
        anchors.margins: -extent
        color: theme.alpha("#FF6A00", 0.25)
        blurRadius: 32
        cornerRadius: root.tileRadius
    }

    Rectangle {
        objectName: "qvLogoBadgeTile"
        anchors.fill: parent
        radius: root.tileRadius
        color: "#0A0A0B"

        Image {
            objectName: "qvLogoBadgePicture"
            anchors.fill: parent
            anchors.margins: root.size * 0.12
            source: "qrc:/qt/qml/Qvarn/assets/logo/qvarn-logo.png"
            sourceSize: Qt.size(512, 512)
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }
    }
}
