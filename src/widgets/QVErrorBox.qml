import QtQuick

// One text shown as an error: an error-tinted box with an error-coloured border.
// The text is objectName + "Text" ("errorText" when the box has no name).
Rectangle {
    id: box

    property alias text: errorLabel.text

    implicitHeight: errorLabel.implicitHeight + 24
    radius: 10
    color: theme.alpha(theme.error, 0.10)
    border.width: 1
    border.color: theme.alpha(theme.error, 0.30)

    QVText {
        id: errorLabel
        objectName: box.objectName === "errorBox" || box.objectName === "" ? "errorText"
                                                                           : box.objectName + "Text"
        anchors.fill: parent
        anchors.margins: 12
        color: theme.error
        wrapMode: Text.Wrap
    }
}
