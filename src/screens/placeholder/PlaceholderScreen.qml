import QtQuick
import QtQuick.Controls
import Qvarn

// Stands in for a screen that has not been built yet.
QVPage {
    id: page
    objectName: "placeholderScreen"

    Column {
        anchors.centerIn: parent
        spacing: 16

        QVLogo {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 72
        }

        Label {
            objectName: "placeholderPath"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.routePath
            color: theme.onSurface
            font.pixelSize: 22
            font.weight: Font.Bold
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Экран скоро появится"
            color: theme.onSurface
            opacity: 0.6
        }

        QVOutlinedButton {
            objectName: "placeholderBack"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: app.router.canPop
            text: "Назад"
            onClicked: app.router.pop()
        }
    }
}
