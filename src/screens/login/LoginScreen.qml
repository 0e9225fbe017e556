import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qvarn

// Sign-in by Telegram (the default tab) or by e-mail and password.
QVPage {
    id: page
    objectName: "loginScreen"

    LoginScreenState {
        id: screenState
        objectName: "loginState"
    }

    header: QVAppBar {
        QVLogo {
            objectName: "loginTitleLogo"
            size: 22
            showWordmark: true
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 8 + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: 24
            y: 8
            width: scroller.width - 48
            spacing: 0

            Item { implicitHeight: 16 }

            QVLogoBadge {
                Layout.alignment: Qt.AlignHCenter
                size: 90
            }

            Item { implicitHeight: 18 }

            QVText {
                objectName: "loginHeading"
                Layout.fillWidth: true
                text: screenState.mode === "telegram" ? "Войди через Telegram"
                    : screenState.isRegister ? "Создай аккаунт" : "Войди в аккаунт"
                textStyle: theme.text.headlineSmall
                font.weight: Font.ExtraBold
                wrapMode: Text.Wrap
            }

            Item { implicitHeight: 8 }

            QVText {
                objectName: "loginSubtitle"
                Layout.fillWidth: true
                text: screenState.mode === "telegram"
                    ? "Qvarn использует Telegram для авторизации и оплаты. Пароли запоминать не нужно."
                    : "Просто email и пароль — никакой почты на подтверждение."
                textStyle: theme.text.bodyMedium
                color: theme.alpha(theme.onSurface, 0.7)
                lineHeight: 1.2
                wrapMode: Text.Wrap
            }

            QVText {
                objectName: "loginBlocked"
                Layout.fillWidth: true
                Layout.topMargin: 12
                visible: screenState.blockedLine !== ""
                text: screenState.blockedLine
                textStyle: theme.text.bodySmall
                font.weight: Font.DemiBold
                color: theme.error
                wrapMode: Text.Wrap
            }

            Item { implicitHeight: 20 }

            QVSegmentedControl {
                objectName: "modeTabs"
                Layout.fillWidth: true
                model: [
                    { value: "telegram", label: "Telegram", iconName: "telegram",
                      objectName: "telegramTab" },
                    { value: "email", label: "Email", iconName: "mail", objectName: "emailTab" }
                ]
                currentValue: screenState.mode
                animationMs: 160
                onSelected: (mode) => screenState.selectMode(mode)
            }

            Item { implicitHeight: 24 }

            TelegramBody {
                objectName: "telegramBody"
                Layout.fillWidth: true
                visible: screenState.mode === "telegram"
                login: screenState
            }

            EmailBody {
                objectName: "emailBody"
                Layout.fillWidth: true
                visible: screenState.mode === "email"
                login: screenState
            }

            Item {
                implicitHeight: 16
                visible: errorBox.visible
            }

            QVErrorBox {
                id: errorBox
                objectName: "errorBox"
                Layout.fillWidth: true
                visible: screenState.error !== ""
                text: screenState.error
            }

            Item { implicitHeight: 8 }
        }
    }

    component EmailBody: ColumnLayout {
        id: emailBody

        required property LoginScreenState login

        spacing: 0

        QVTextField {
            objectName: "emailField"
            Layout.fillWidth: true
            label: "Email"
            iconName: "mail"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                              | Qt.ImhNoPredictiveText
            text: emailBody.login.emailText
            submitButton: submit
            onEdited: (text) => emailBody.login.emailText = text
        }

        Item { implicitHeight: 12 }

        QVTextField {
            objectName: "passwordField"
            Layout.fillWidth: true
            label: "Пароль"
            iconName: "lock"
            password: true
            revealed: !emailBody.login.obscure
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                              | Qt.ImhNoAutoUppercase
            text: emailBody.login.passwordText
            submitButton: submit
            onEdited: (text) => emailBody.login.passwordText = text
            onRevealToggled: emailBody.login.toggleObscure()
        }

        Item { implicitHeight: 16 }

        QVFilledButton {
            id: submit
            objectName: "submitButton"
            Layout.fillWidth: true
            busy: emailBody.login.busy
            text: emailBody.login.isRegister ? "Зарегистрироваться" : "Войти"
            onClicked: emailBody.login.submit()
        }

        Item { implicitHeight: 10 }

        QVTextButton {
            objectName: "registerToggle"
            Layout.alignment: Qt.AlignHCenter
            text: emailBody.login.isRegister ? "У меня уже есть аккаунт"
                                             : "Нет аккаунта — зарегистрироваться"
            onClicked: emailBody.login.toggleRegister()
        }
    }

    component TelegramBody: ColumnLayout {
        id: telegramBody

        required property LoginScreenState login

        spacing: 0

        QVFilledButton {
            objectName: "telegramStartButton"
            Layout.fillWidth: true
            visible: !telegramBody.login.hasPending
            enabled: !telegramBody.login.busy
            iconName: "telegram"
            text: "Войти через ТГ"
            onClicked: telegramBody.login.startTelegram()
        }

        QVCard {
            objectName: "telegramCodeCard"
            Layout.fillWidth: true
            visible: telegramBody.login.hasPending
            implicitHeight: codeColumn.implicitHeight + 32

            ColumnLayout {
                id: codeColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 16
                spacing: 0

                QVIcon {
                    objectName: "telegramCodeIcon"
                    Layout.alignment: Qt.AlignHCenter
                    name: "qr"
                    size: 64
                }

                Item { implicitHeight: 4 }

                TextEdit {
                    objectName: "telegramCode"
                    Layout.alignment: Qt.AlignHCenter
                    text: telegramBody.login.pendingCode
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    color: theme.onSurface
                    selectionColor: theme.primary
                    selectedTextColor: theme.onPrimary
                    font.family: theme.text.headlineMedium.family
                    font.pixelSize: theme.text.headlineMedium.pixelSize
                    font.weight: Font.Black
                    font.letterSpacing: 6
                }

                Item { implicitHeight: 8 }

                QVText {
                    objectName: "telegramHint"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: telegramBody.login.polling
                          ? "Открой бота, нажми Start и вернись сюда для подтверждения аккаунта."
                          : "Код больше не проверяется."
                    textStyle: theme.text.bodySmall
                    color: theme.alpha(theme.onSurface, 0.75)
                    wrapMode: Text.Wrap
                }
            }
        }

        Item {
            implicitHeight: 12
            visible: telegramBody.login.hasPending
        }

        QVOutlinedButton {
            objectName: "telegramReopenButton"
            Layout.fillWidth: true
            visible: telegramBody.login.hasPending
            text: "Открыть Telegram ещё раз"
            onClicked: telegramBody.login.openTelegramAgain()
        }
    }
}
