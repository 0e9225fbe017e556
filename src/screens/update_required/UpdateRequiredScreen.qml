import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qvarn

// Replaces the app while the installed build may no longer be used: the download, what is new,
// and a fresh check. No way back; it stays until the app is restarted, and says so once a
// later check no longer requires the update.
QVPage {
    id: page
    objectName: "updateRequiredScreen"

    UpdateViewState {
        id: updateState
        objectName: "updateState"
    }

    background: Rectangle {
        color: theme.dark ? "#0A0A0B" : "white"
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 48, 480)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(24, (scroller.height - implicitHeight) / 2)
            spacing: 16

            QVIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "systemUpdate"
                size: 84
                color: "#FF6A00"
            }

            QVText {
                objectName: "updateHeadline"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Нужно обновление"
                textStyle: theme.text.headlineSmall
                font.weight: Font.ExtraBold
                wrapMode: Text.Wrap
            }

            QVText {
                objectName: "updateBody"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: updateState.bodyText
                textStyle: theme.text.bodyMedium
                color: theme.alpha(theme.onSurface, 0.75)
                wrapMode: Text.Wrap
            }

            QVText {
                objectName: "updateNoLongerRequired"
                Layout.fillWidth: true
                visible: updateState.noLongerRequiredLine !== ""
                horizontalAlignment: Text.AlignHCenter
                text: updateState.noLongerRequiredLine
                textStyle: theme.text.bodyMedium
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }

            Rectangle {
                objectName: "releaseNotesBox"
                Layout.fillWidth: true
                visible: updateState.releaseNotes !== ""
                implicitHeight: notes.implicitHeight + 28
                radius: 16
                color: theme.alpha(theme.onSurface, 0.05)
                border.width: 1
                border.color: theme.alpha(theme.onSurface, 0.1)

                ColumnLayout {
                    id: notes
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 6

                    QVText {
                        text: "Что нового"
                        textStyle: theme.text.titleSmall
                        font.weight: Font.Bold
                    }

                    QVText {
                        objectName: "releaseNotes"
                        Layout.fillWidth: true
                        text: updateState.releaseNotes
                        textFormat: Text.PlainText
                        textStyle: theme.text.bodySmall
                        color: theme.alpha(theme.onSurface, 0.8)
                        wrapMode: Text.Wrap
                    }
                }
            }

            QVButton {
                objectName: "updateDownload"
                Layout.fillWidth: true
                text: updateState.downloadLabel
                iconName: "systemUpdate"
                enabled: updateState.canDownload
                onClicked: updateState.download()
            }

            // The browser cannot reach the download while the kill switch blocks.
            RowLayout {
                objectName: "updateBlockedRow"
                Layout.fillWidth: true
                visible: updateState.blockedLine !== ""
                spacing: 4

                QVText {
                    objectName: "updateBlocked"
                    Layout.fillWidth: true
                    text: updateState.blockedLine
                    textStyle: theme.text.bodySmall
                    font.weight: Font.DemiBold
                    color: theme.error
                    wrapMode: Text.Wrap
                }

                QVTextButton {
                    objectName: "updateUnblock"
                    text: "Разблокировать"
                    onClicked: updateState.unblock()
                }
            }

            QVText {
                objectName: "updateCheckError"
                Layout.fillWidth: true
                visible: updateState.checkError !== ""
                horizontalAlignment: Text.AlignHCenter
                text: updateState.checkError
                textStyle: theme.text.bodySmall
                color: theme.error
                wrapMode: Text.Wrap
            }

            QVButton {
                objectName: "updateCheckAgain"
                Layout.fillWidth: true
                kind: "outlined"
                text: "Проверить ещё раз"
                onClicked: updateState.checkAgain()
            }
        }
    }
}
