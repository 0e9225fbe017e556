import QtQuick
import Qvarn

// Stands in for a screen that has not been built yet.
QVPage {
    id: page
    objectName: "placeholderScreen"

    Column {
        anchors.centerIn: parent
        spacing: 16

        QVLogo {
            objectName: "placeholderLogo"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 72
        }

        QVText {
            objectName: "placeholderPath"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.routePath
            textStyle: theme.text.titleLarge
            font.weight: Font.Bold
        }

        QVText {
            objectName: "placeholderText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Экран скоро появится"
            color: theme.alpha(theme.onSurface, 0.6)
        }

        QVOutlinedButton {
            objectName: "placeholderBack"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: App.router.canPop
            text: "Назад"
            onClicked: App.router.pop()
        }
    }
}
