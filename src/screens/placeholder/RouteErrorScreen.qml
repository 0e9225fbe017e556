import QtQuick
import Qvarn

// Shown for a location outside the route table, and for a route whose view could not be
// loaded (with the reason, which the shell has also logged).
QVPage {
    id: page
    objectName: "routeErrorScreen"

    property string reason

    Column {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 12

        QVText {
            objectName: "routeErrorTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.reason === "" ? "Страница не найдена" : "Экран не открылся"
            textStyle: theme.text.titleLarge
            font.weight: Font.Bold
        }

        QVText {
            objectName: "routeErrorLocation"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.location
            color: theme.alpha(theme.onSurface, 0.6)
        }

        QVText {
            objectName: "routeErrorReason"
            width: parent.width
            visible: page.reason !== ""
            text: page.reason
            textStyle: theme.text.bodySmall
            color: theme.alpha(theme.onSurface, 0.6)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
