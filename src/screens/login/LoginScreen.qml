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

    header: ToolBar {
        implicitHeight: 56
        background: Rectangle {
            color: theme.appBarBackground
        }

        QVLogo {
            objectName: "loginTitleLogo"
            anchors.centerIn: parent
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

            Label {
                objectName: "loginHeading"
                Layout.fillWidth: true
                text: screenState.mode === "telegram" ? "Войди через Telegram"
                    : screenState.isRegister ? "Создай аккаунт" : "Войди в аккаунт"
                color: theme.onSurface
                font.family: theme.fontFamily
                font.pixelSize: 24
                font.weight: Font.ExtraBold
                wrapMode: Text.Wrap
            }

            Item { implicitHeight: 8 }

            Label {
                objectName: "loginSubtitle"
                Layout.fillWidth: true
                text: screenState.mode === "telegram"
                    ? "Qvarn использует Telegram для авторизации и оплаты. Пароли запоминать не нужно."
                    : "Просто email и пароль — никакой почты на подтверждение."
                color: theme.onSurface
                opacity: 0.7
                font.family: theme.fontFamily
                font.pixelSize: 14
                lineHeight: 1.2
                wrapMode: Text.Wrap
            }

            Item { implicitHeight: 20 }

            ModeTabs {
                objectName: "modeTabs"
                Layout.fillWidth: true
                mode: screenState.mode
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

            ErrorBox {
                id: errorBox
                objectName: "errorBox"
                Layout.fillWidth: true
                visible: screenState.error !== ""
                text: screenState.error
            }

            Item { implicitHeight: 8 }
        }
    }

    // The two ways in, side by side; a tap on either (also the selected one) reports it.
    component ModeTabs: Rectangle {
        id: tabs

        property string mode
        signal selected(string mode)

        implicitHeight: tabRow.implicitHeight + 8
        radius: 12
        color: Qt.rgba(theme.onSurface.r, theme.onSurface.g, theme.onSurface.b, 0.05)

        RowLayout {
            id: tabRow
            anchors.fill: parent
            anchors.margins: 4
            spacing: 0

            ModeTab {
                objectName: "telegramTab"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: "Telegram"
                iconName: "telegram"
                selected: tabs.mode === "telegram"
                onTapped: tabs.selected("telegram")
            }

            ModeTab {
                objectName: "emailTab"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: "Email"
                iconName: "mail"
                selected: tabs.mode === "email"
                onTapped: tabs.selected("email")
            }
        }
    }

    component ModeTab: Rectangle {
        id: tab

        property string label
        property string iconName
        property bool selected
        signal tapped()

        readonly property color ink: selected
            ? "white"
            : Qt.rgba(theme.onSurface.r, theme.onSurface.g, theme.onSurface.b, 0.7)

        implicitHeight: tabContent.implicitHeight + 20
        radius: 10
        color: selected ? theme.primary
                        : Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 0)
        Behavior on color { ColorAnimation { duration: 160 } }

        Row {
            id: tabContent
            anchors.centerIn: parent
            spacing: 6

            QVIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: tab.iconName
                size: 18
                color: tab.ink
                Behavior on color { ColorAnimation { duration: 160 } }
            }

            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: tab.label
                color: tab.ink
                font.family: theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                Behavior on color { ColorAnimation { duration: 160 } }
            }
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: tab.tapped()
        }
    }

    component ErrorBox: Rectangle {
        property alias text: errorLabel.text

        implicitHeight: errorLabel.implicitHeight + 24
        radius: 10
        color: Qt.rgba(theme.error.r, theme.error.g, theme.error.b, 0.10)
        border.width: 1
        border.color: Qt.rgba(theme.error.r, theme.error.g, theme.error.b, 0.30)

        Label {
            id: errorLabel
            objectName: "errorText"
            anchors.fill: parent
            anchors.margins: 12
            color: theme.error
            font.family: theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
    }

    // A text field with a leading icon and a label that moves up once there is text.
    component LoginField: Rectangle {
        id: field

        property string label
        property string iconName
        property alias text: input.text
        property alias echoMode: input.echoMode
        property alias inputMethodHints: input.inputMethodHints
        property bool showEye: false
        property bool eyeOpen: false
        signal edited(string text)
        signal eyeTapped()

        readonly property bool raised: input.activeFocus || input.text.length > 0
        readonly property color quiet: Qt.rgba(theme.onSurface.r, theme.onSurface.g,
                                                theme.onSurface.b, 0.6)

        implicitHeight: 58
        radius: 12
        color: Qt.rgba(theme.onSurface.r, theme.onSurface.g, theme.onSurface.b, 0.04)
        border.width: input.activeFocus ? 2 : 1
        border.color: input.activeFocus
            ? theme.primary
            : Qt.rgba(theme.onSurface.r, theme.onSurface.g, theme.onSurface.b, 0.18)

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.IBeamCursor
            onClicked: input.forceActiveFocus()
        }

        QVIcon {
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            name: field.iconName
            size: 20
            color: input.activeFocus ? theme.primary : field.quiet
        }

        Label {
            x: 46
            y: field.raised ? 8 : (field.height - height) / 2
            text: field.label
            color: input.activeFocus ? theme.primary : field.quiet
            font.family: theme.fontFamily
            font.pixelSize: field.raised ? 12 : 16
            Behavior on y { NumberAnimation { duration: 120 } }
            Behavior on font.pixelSize { NumberAnimation { duration: 120 } }
        }

        TextInput {
            id: input
            objectName: field.objectName + "Input"
            x: 46
            y: 27
            width: field.width - x - (field.showEye ? 48 : 14)
            height: 22
            color: theme.onSurface
            selectionColor: theme.primary
            selectedTextColor: theme.onPrimary
            font.family: theme.fontFamily
            font.pixelSize: 16
            passwordCharacter: "•"
            selectByMouse: true
            clip: true
            onTextEdited: field.edited(text)
        }

        Item {
            objectName: field.objectName + "Eye"
            visible: field.showEye
            width: 44
            height: 44
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter

            QVIcon {
                anchors.centerIn: parent
                name: field.eyeOpen ? "eye" : "eyeOff"
                size: 20
                color: field.quiet
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: field.eyeTapped()
            }
        }
    }

    // A filled button that shows a white progress ring instead of its label while busy.
    component BusyButton: QVFilledButton {
        id: busyButton

        property bool busy: false
        property string iconName

        enabled: !busy

        contentItem: Item {
            implicitWidth: buttonLabel.implicitWidth
            implicitHeight: 20

            Row {
                anchors.centerIn: parent
                spacing: 8
                visible: !busyButton.busy

                QVIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: busyButton.iconName !== ""
                    name: busyButton.iconName
                    size: 20
                    color: theme.onPrimary
                }

                Text {
                    id: buttonLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: busyButton.text
                    font: busyButton.font
                    color: theme.onPrimary
                }
            }

            QVProgressRing {
                anchors.centerIn: parent
                visible: busyButton.busy
                size: 20
                lineWidth: 2
                color: "white"
            }
        }

        background: Rectangle {
            implicitHeight: 52
            radius: theme.buttonRadius
            color: theme.primary
            opacity: busyButton.busy ? 0.85
                   : busyButton.enabled ? (busyButton.down ? 0.85 : 1.0) : 0.4
        }
    }

    component EmailBody: ColumnLayout {
        id: emailBody

        required property LoginScreenState login

        spacing: 0

        LoginField {
            objectName: "emailField"
            Layout.fillWidth: true
            label: "Email"
            iconName: "mail"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                              | Qt.ImhNoPredictiveText
            text: emailBody.login.emailText
            onEdited: (text) => emailBody.login.emailText = text
        }

        Item { implicitHeight: 12 }

        LoginField {
            objectName: "passwordField"
            Layout.fillWidth: true
            label: "Пароль"
            iconName: "lock"
            echoMode: emailBody.login.obscure ? TextInput.Password : TextInput.Normal
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                              | Qt.ImhNoAutoUppercase
            showEye: true
            eyeOpen: !emailBody.login.obscure
            text: emailBody.login.passwordText
            onEdited: (text) => emailBody.login.passwordText = text
            onEyeTapped: emailBody.login.toggleObscure()
        }

        Item { implicitHeight: 16 }

        BusyButton {
            objectName: "submitButton"
            Layout.fillWidth: true
            busy: emailBody.login.busy
            text: emailBody.login.isRegister ? "Зарегистрироваться" : "Войти"
            onClicked: emailBody.login.submit()
        }

        Item { implicitHeight: 10 }

        Button {
            id: registerToggle
            objectName: "registerToggle"
            Layout.alignment: Qt.AlignHCenter
            flat: true
            text: emailBody.login.isRegister ? "У меня уже есть аккаунт"
                                             : "Нет аккаунта — зарегистрироваться"
            font.family: theme.fontFamily
            font.weight: Font.DemiBold
            font.capitalization: Font.MixedCase
            contentItem: Text {
                text: registerToggle.text
                font: registerToggle.font
                color: theme.primary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitHeight: 40
                radius: 20
                color: registerToggle.down
                       ? Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 0.10)
                       : "transparent"
            }
            onClicked: emailBody.login.toggleRegister()
        }
    }

    component TelegramBody: ColumnLayout {
        id: telegramBody

        required property LoginScreenState login

        spacing: 0

        BusyButton {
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
                    Layout.alignment: Qt.AlignHCenter
                    name: "qr"
                    size: 64
                }

                Item { implicitHeight: 4 }

                TextEdit {
                    objectName: "telegramCode"
                    Layout.alignment: Qt.AlignHCenter
                    text: telegramBody.login.pendingCode
                    readOnly: true
                    selectByMouse: true
                    color: theme.onSurface
                    selectionColor: theme.primary
                    selectedTextColor: theme.onPrimary
                    font.family: theme.fontFamily
                    font.pixelSize: 28
                    font.weight: Font.Black
                    font.letterSpacing: 6
                }

                Item { implicitHeight: 8 }

                Label {
                    objectName: "telegramHint"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: telegramBody.login.polling
                          ? "Открой бота, нажми Start и вернись сюда для подтверждения аккаунта."
                          : "Код больше не проверяется."
                    color: theme.onSurface
                    opacity: 0.75
                    font.family: theme.fontFamily
                    font.pixelSize: 12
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
