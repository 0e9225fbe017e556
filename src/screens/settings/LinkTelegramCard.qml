import QtQuick
import Qvarn

// Links a Telegram account to an account made by e-mail: a tap gets a code and opens the bot,
// then the card waits until the bot has linked the account.
QVListTile {
    id: card
    objectName: "linkTelegram"

    LinkTelegramCardState {
        id: cardState
        objectName: "linkTelegramState"
    }

    iconName: "telegram"
    title: cardState.code !== "" ? "Жду тебя в боте…" : "Привязать Telegram"
    titleStyle: theme.text.titleSmall
    titleWeight: Font.Bold
    subtitle: cardState.code !== "" ? "Код: " + cardState.code
            : cardState.error !== "" ? cardState.error
            : "для оплаты подписки"
    subtitleColor: cardState.code === "" && cardState.error !== ""
                   ? theme.error
                   : theme.alpha(theme.onSurface, cardState.code !== "" ? 0.7 : 0.6)
    subtitleLetterSpacing: cardState.code !== "" ? 2 : 0
    subtitleLines: 4
    tappable: !cardState.busy && cardState.code === ""
    trailing: cardState.busy ? progress : chevronIcon
    onClicked: cardState.tap()

    Component {
        id: progress

        QVProgressRing {
            objectName: "linkTelegramProgress"
            size: 18
            lineWidth: 2
            color: theme.primary
        }
    }

    Component {
        id: chevronIcon

        QVIcon {
            name: "chevronRight"
            size: 20
            color: theme.alpha(theme.onSurface, 0.5)
        }
    }
}
