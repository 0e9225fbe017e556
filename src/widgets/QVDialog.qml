import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qvarn

// Shows one dialog request of the window's UiHost. Modal; a tap outside does not close it,
// Escape does (answering empty like every close without an action).
Dialog {
    id: dialog
    objectName: "appDialog"

    // The PendingDialog; it is deleted once answered, so its contents are copied here.
    property QtObject request
    property string titleText
    property string bodyText
    property string iconName
    property bool monospace: false
    property var rows: []
    property string rowIcon
    property var actions: []

    function choose(actionId) {
        if (request && !request.answered)
            request.answer(actionId)
        close()
    }

    Component.onCompleted: {
        if (!request)
            return
        titleText = request.title
        bodyText = request.text
        iconName = request.icon
        monospace = request.monospace
        rows = request.rows
        rowIcon = request.rowIcon
        actions = request.actions
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 400, 440)
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 24
    topPadding: 24
    bottomPadding: 16

    onClosed: {
        if (request && !request.answered)
            request.answer("")
        destroy()
    }

    Connections {
        target: dialog.request
        // Answered elsewhere (its owner went away): nothing left to ask.
        function onAnsweredChanged() {
            if (dialog.visible)
                dialog.close()
        }
    }

    Overlay.modal: Rectangle {
        color: theme.alpha("black", theme.dark ? 0.6 : 0.45)
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    background: Rectangle {
        radius: 24
        color: theme.dark ? theme.surfaceContainerHighest : "white"
    }

    contentItem: ColumnLayout {
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            QVIcon {
                objectName: "dialogIcon"
                visible: dialog.iconName !== ""
                name: dialog.iconName
                size: 26
                color: theme.primary
            }

            QVText {
                objectName: "dialogTitle"
                Layout.fillWidth: true
                text: dialog.titleText
                textStyle: theme.text.titleLarge
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }
        }

        QVText {
            objectName: "dialogText"
            Layout.fillWidth: true
            visible: !dialog.monospace && dialog.bodyText !== ""
            text: dialog.bodyText
            textStyle: theme.text.bodyLarge
            color: theme.alpha(theme.onSurface, 0.85)
            lineHeight: 1.2
            wrapMode: Text.Wrap
        }

        ScrollView {
            id: monoScroll
            objectName: "dialogMonospace"
            visible: dialog.monospace
            Layout.fillWidth: true
            Layout.maximumWidth: 600
            Layout.preferredHeight: Math.min(monoText.implicitHeight, 400)
            // Long lines wrap, so only a long text scrolls, and only downwards.
            contentWidth: availableWidth
            clip: true

            TextEdit {
                id: monoText
                width: monoScroll.availableWidth
                text: dialog.bodyText
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                color: theme.onSurface
                selectionColor: theme.primary
                font.family: "monospace"
                font.pixelSize: 12
            }
        }

        Repeater {
            model: dialog.rows

            delegate: RowLayout {
                required property string modelData
                Layout.fillWidth: true
                spacing: 8

                QVIcon {
                    visible: dialog.rowIcon !== ""
                    name: dialog.rowIcon
                    size: 18
                    color: theme.onSurface
                }

                QVText {
                    Layout.fillWidth: true
                    text: modelData
                    textStyle: theme.text.bodyMedium
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            Layout.topMargin: 4
            layoutDirection: Qt.RightToLeft
            spacing: 8

            // Right to left, so the last action ends up at the right edge.
            Repeater {
                model: dialog.actions.slice().reverse()

                delegate: QVButton {
                    required property var modelData
                    objectName: "dialogAction_" + modelData.id
                    kind: modelData.filled ? "filled" : "text"
                    text: modelData.label
                    leftPadding: 20
                    rightPadding: 20
                    onClicked: dialog.choose(modelData.id)
                }
            }
        }
    }
}
