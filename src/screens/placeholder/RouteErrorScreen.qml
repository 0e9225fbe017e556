import QtQuick
import QtQuick.Controls
import Qvarn

// Shown for a location outside the route table.
QVPage {
    id: page
    objectName: "routeErrorScreen"

    Column {
        anchors.centerIn: parent
        spacing: 12

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Страница не найдена"
            color: theme.onSurface
            font.pixelSize: 20
            font.weight: Font.Bold
        }

        Label {
            objectName: "routeErrorLocation"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.location
            color: theme.onSurface
            opacity: 0.6
        }
    }
}
