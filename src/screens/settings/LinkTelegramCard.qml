import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qvarn

// Links a Telegram account to an account made by e-mail: a tap gets a code and opens the bot,
// then the card waits until the bot has linked the account.
QVCard {
    id: card
    objectName: "linkTelegramCard"

    implicitHeight: cardRow.implicitHeight + 24

    LinkTelegramCardState {
        id: cardState
        objectName: "linkTelegramState"
    }

    MouseArea {
        objectName: "linkTelegramTap"
        anchors.fill: parent
        cursorShape: cardState.busy || cardState.code !== "" ? Qt.ArrowCursor
                                                              : Qt.PointingHandCursor
        onClicked: cardState.tap()
    }

    RowLayout {
        id: cardRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        QVIcon {
            name: "telegram"
            size: 22
            color: theme.primary
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "linkTelegramTitle"
                Layout.fillWidth: true
                text: cardState.code !== "" ? "Жду тебя в боте…" : "Привязать Telegram"
                color: theme.onSurface
                font.family: theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.Bold
                elide: Text.ElideRight
            }

            Label {
                objectName: "linkTelegramLine"
                Layout.fillWidth: true
                text: cardState.code !== "" ? "Код: " + cardState.code
                    : cardState.error !== "" ? cardState.error
                    : "для оплаты подписки"
                color: cardState.code === "" && cardState.error !== "" ? theme.error
                                                                       : theme.onSurface
                opacity: cardState.code !== "" ? 0.7 : cardState.error !== "" ? 1.0 : 0.6
                font.family: theme.fontFamily
                font.pixelSize: 12
                font.letterSpacing: cardState.code !== "" ? 2 : 0
                wrapMode: Text.Wrap
            }
        }

        QVProgressRing {
            objectName: "linkTelegramProgress"
            visible: cardState.busy
            size: 18
            lineWidth: 2
            color: theme.primary
        }

        QVIcon {
            visible: !cardState.busy
            name: "chevronRight"
            size: 20
            color: Qt.rgba(theme.onSurface.r, theme.onSurface.g, theme.onSurface.b, 0.5)
        }
    }
}
