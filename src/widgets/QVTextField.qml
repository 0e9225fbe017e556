import QtQuick
import QtQuick.Controls

// A text field with a leading icon and a label that moves up once there is text (or focus),
// an optional placeholder and, for passwords, an eye that shows and hides the text.
//
// Keyboard: Tab and Shift+Tab move through the form in the order the fields are declared (the
// eye is skipped). Enter or Return emits submitted() and presses submitButton when it is set,
// shown and enabled, so a busy form is not sent twice.
//
// Tests find the input as objectName + "Input" and the eye as objectName + "Eye".
Rectangle {
    id: field

    property string label
    property string iconName
    property string placeholder
    property alias text: input.text
    property alias inputMethodHints: input.inputMethodHints
    property alias input: input
    // A password: the text shows as dots until revealed.
    property bool password: false
    // Whether a password is shown in clear. Left alone, the eye toggles it; an owner that keeps
    // this in its own state binds it and follows revealToggled().
    property bool revealed: selfRevealed
    property bool selfRevealed: false
    // Pressed by Enter/Return in this field.
    property Item submitButton: null

    signal edited(string text)
    signal revealToggled()
    signal submitted()

    readonly property bool raised: input.activeFocus || input.text.length > 0
    readonly property color quiet: theme.alpha(theme.onSurface, 0.6)

    function submit() {
        field.submitted()
        if (submitButton && submitButton.visible && submitButton.enabled)
            submitButton.clicked()
    }

    implicitHeight: 58
    radius: 12
    color: theme.alpha(theme.onSurface, 0.04)
    border.width: input.activeFocus ? 2 : 1
    border.color: input.activeFocus ? theme.primary : theme.alpha(theme.onSurface, 0.18)

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.IBeamCursor
        onClicked: input.forceActiveFocus()
    }

    QVIcon {
        objectName: field.objectName !== "" ? field.objectName + "Icon" : ""
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        visible: field.iconName !== ""
        name: field.iconName
        size: 20
        color: input.activeFocus ? theme.primary : field.quiet
    }

    Text {
        id: labelText
        x: input.x
        y: field.raised ? 8 : (field.height - height) / 2
        text: field.label
        textFormat: Text.PlainText
        color: input.activeFocus ? theme.primary : field.quiet
        font.family: theme.text.bodySmall.family
        font.pixelSize: field.raised ? theme.text.bodySmall.pixelSize
                                     : theme.text.bodyLarge.pixelSize
        Behavior on y { NumberAnimation { duration: 120 } }
        Behavior on font.pixelSize { NumberAnimation { duration: 120 } }
    }

    Text {
        objectName: field.objectName !== "" ? field.objectName + "Placeholder" : ""
        x: input.x
        y: input.y
        width: input.width
        visible: field.placeholder !== "" && input.text.length === 0
                 && (input.activeFocus || field.label === "")
        text: field.placeholder
        textFormat: Text.PlainText
        color: theme.alpha(theme.onSurface, 0.4)
        font: input.font
        elide: Text.ElideRight
    }

    TextInput {
        id: input
        objectName: field.objectName + "Input"
        x: field.iconName !== "" ? 46 : 16
        y: field.label !== "" ? 27 : (field.height - height) / 2
        width: field.width - x - (field.password ? 48 : 14)
        height: 22
        color: theme.onSurface
        selectionColor: theme.primary
        selectedTextColor: theme.onPrimary
        font: theme.text.bodyLarge
        echoMode: field.password && !field.revealed ? TextInput.Password : TextInput.Normal
        passwordCharacter: "•"
        selectByMouse: true
        activeFocusOnTab: true
        clip: true
        onTextEdited: field.edited(text)
        onAccepted: field.submit()
    }

    Item {
        objectName: field.objectName + "Eye"
        visible: field.password
        width: 44
        height: 44
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter

        QVIcon {
            anchors.centerIn: parent
            name: field.revealed ? "eye" : "eyeOff"
            size: 20
            color: field.quiet
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                field.selfRevealed = !field.selfRevealed
                field.revealToggled()
            }
        }
    }
}
