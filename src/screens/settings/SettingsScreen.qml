import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qvarn

// The account, the user's settings and the account's devices.
QVPage {
    id: page
    objectName: "settingsScreen"

    SettingsScreenState {
        id: screenState
        objectName: "settingsState"
    }

    header: QVAppBar {
        objectName: "settingsBar"
        title: "Настройки"
        back: App.router.canPop
        onBackTapped: App.router.pop()
    }

    ScrollView {
        id: scroller
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroller.availableWidth
            spacing: 0

            ColumnLayout {
                Layout.fillWidth: true
                Layout.maximumWidth: 640
                Layout.alignment: Qt.AlignHCenter
                Layout.margins: 16
                spacing: 8

                // Profile.
                QVCard {
                    objectName: "profileCard"
                    Layout.fillWidth: true
                    implicitHeight: profileRow.implicitHeight + 32

                    RowLayout {
                        id: profileRow
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 14

                        Rectangle {
                            implicitWidth: 48
                            implicitHeight: 48
                            radius: 24
                            color: theme.alpha(theme.primary, 0.15)

                            QVText {
                                objectName: "avatarLetter"
                                anchors.centerIn: parent
                                text: screenState.avatarLetter
                                textStyle: theme.text.titleLarge
                                font.weight: Font.ExtraBold
                                color: theme.primary
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            QVText {
                                objectName: "profileName"
                                Layout.fillWidth: true
                                text: screenState.name
                                textStyle: theme.text.titleMedium
                                font.weight: Font.Bold
                                elide: Text.ElideRight
                            }

                            QVText {
                                objectName: "contactLine"
                                Layout.fillWidth: true
                                text: screenState.contactLine
                                textStyle: theme.text.bodySmall
                                color: theme.alpha(theme.onSurface, 0.6)
                                elide: Text.ElideRight
                            }
                        }

                        QVIconButton {
                            objectName: "signOut"
                            iconName: "logout"
                            iconSize: 22
                            iconColor: theme.error
                            tooltip: "Выйти"
                            onClicked: screenState.signOut()
                        }
                    }
                }

                // Linking Telegram, for an account made by e-mail.
                SectionTitle {
                    objectName: "accountSection"
                    visible: screenState.showAccountSection
                    text: "Аккаунт"
                }

                Loader {
                    objectName: "linkTelegramSlot"
                    Layout.fillWidth: true
                    active: screenState.showAccountSection
                    visible: active
                    sourceComponent: LinkTelegramCard {}
                }

                SectionTitle { text: "Внешний вид" }

                QVCard {
                    objectName: "themeCard"
                    Layout.fillWidth: true
                    implicitHeight: themeColumn.implicitHeight + 32

                    ColumnLayout {
                        id: themeColumn
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 12

                        QVText {
                            text: "Тема"
                            textStyle: theme.text.titleSmall
                            font.weight: Font.Bold
                        }

                        QVSegmentedControl {
                            objectName: "themePicker"
                            Layout.fillWidth: true
                            animationMs: 200
                            currentValue: screenState.themeMode
                            model: [
                                { value: "system", label: "Системная", iconName: "brightnessAuto",
                                  objectName: "themePill_system" },
                                { value: "light", label: "Светлая", iconName: "sun",
                                  objectName: "themePill_light" },
                                { value: "dark", label: "Тёмная", iconName: "moon",
                                  objectName: "themePill_dark" }
                            ]
                            onSelected: (value) => screenState.setTheme(value)
                        }
                    }
                }

                SectionTitle { text: "Бонус" }

                QVListTile {
                    objectName: "referralCard"
                    Layout.fillWidth: true
                    iconName: "gift"
                    iconTile: true
                    title: "Пригласи друга"
                    subtitle: "Друг купит — ты получишь +30 дней"
                    chevron: true
                    tappable: true
                    onClicked: screenState.openReferral()
                }

                SectionTitle { text: "Подключение" }

                QVListTile {
                    objectName: "splitCard"
                    Layout.fillWidth: true
                    iconName: "route"
                    iconTile: true
                    title: "Раздельное туннелирование"
                    subtitle: "Какие приложения и сайты идут через VPN"
                    chevron: true
                    tappable: true
                    onClicked: screenState.openSplitTunneling()
                }

                QVCard {
                    objectName: "transportCard"
                    Layout.fillWidth: true
                    implicitHeight: transportColumn.implicitHeight + 32

                    ColumnLayout {
                        id: transportColumn
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 10

                        RowLayout {
                            spacing: 12

                            Rectangle {
                                implicitWidth: 40
                                implicitHeight: 40
                                radius: 12
                                color: theme.alpha(theme.primary, 0.12)

                                QVIcon {
                                    anchors.centerIn: parent
                                    name: "swap"
                                    size: 22
                                    color: theme.primary
                                }
                            }

                            QVText {
                                Layout.fillWidth: true
                                text: "Транспорт (xray-сервера)"
                                textStyle: theme.text.titleSmall
                                font.weight: Font.Bold
                                elide: Text.ElideRight
                            }
                        }

                        QVText {
                            objectName: "transportNote"
                            Layout.fillWidth: true
                            text: "Xray-сервера используют VLESS+Reality поверх TCP — он выглядит как мусор. Stelm обеспечивает настройка игнорируется."
                            textStyle: theme.text.bodySmall
                            color: theme.alpha(theme.onSurface, 0.6)
                            wrapMode: Text.Wrap
                        }

                        QVSegmentedControl {
                            objectName: "transportPicker"
                            Layout.fillWidth: true
                            animationMs: 200
                            currentValue: screenState.transportPref
                            model: [
                                { value: "", label: "Авто", objectName: "transportPill_auto" },
                                { value: "tcp", label: "TCP", objectName: "transportPill_tcp",
                                  locked: screenState.tcpLocked }
                            ]
                            onSelected: (value) => screenState.selectTransport(value)
                            onLockedTapped: (value) => screenState.lockedTransport(value)
                        }
                    }
                }

                QVCard {
                    objectName: "startupCard"
                    Layout.fillWidth: true
                    implicitHeight: startupColumn.implicitHeight + 16

                    ColumnLayout {
                        id: startupColumn
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 8
                        anchors.topMargin: 8
                        anchors.bottomMargin: 8
                        spacing: 0

                        QVSwitchRow {
                            objectName: "launchAtLogon"
                            Layout.fillWidth: true
                            iconName: "power"
                            title: "Запускать вместе с Windows"
                            subtitle: "Qvarn стартует в трее при входе в систему"
                            checked: screenState.launchAtLogon
                            busy: screenState.launchAtLogonBusy
                            onToggled: (wanted) => screenState.setLaunchAtLogon(wanted)
                        }

                        QVSwitchRow {
                            objectName: "connectOnStart"
                            Layout.fillWidth: true
                            iconName: "bolt"
                            title: "Подключаться при запуске"
                            subtitle: "VPN включится сам, как только Qvarn запустится"
                            checked: screenState.connectOnStart
                            onToggled: (wanted) => screenState.setConnectOnStart(wanted)
                        }
                    }
                }

                QVCard {
                    objectName: "killSwitchCard"
                    Layout.fillWidth: true
                    implicitHeight: killSwitchColumn.implicitHeight + 16

                    ColumnLayout {
                        id: killSwitchColumn
                        readonly property bool on: screenState.killSwitchLevel !== "off"
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 8
                        anchors.topMargin: 8
                        anchors.bottomMargin: 8
                        spacing: 8

                        QVSwitchRow {
                            objectName: "killSwitch"
                            Layout.fillWidth: true
                            iconName: "security"
                            title: "Блокировать интернет без VPN"
                            subtitle: "Ни один байт не уйдёт в сеть мимо туннеля"
                            checked: killSwitchColumn.on
                            onToggled: (wanted) => screenState.setKillSwitch(wanted)
                        }

                        QVSegmentedControl {
                            objectName: "killSwitchLevel"
                            Layout.fillWidth: true
                            Layout.rightMargin: 8
                            visible: killSwitchColumn.on
                            animationMs: 200
                            currentValue: screenState.killSwitchLevel
                            model: [
                                { value: "on_drop", label: "при обрыве",
                                  objectName: "killSwitchLevel_onDrop" },
                                { value: "always", label: "всегда",
                                  objectName: "killSwitchLevel_always" }
                            ]
                            onSelected: (value) => screenState.setKillSwitchLevel(value)
                        }

                        QVText {
                            objectName: "killSwitchNote"
                            Layout.fillWidth: true
                            Layout.rightMargin: 8
                            visible: killSwitchColumn.on
                            text: screenState.killSwitchLevel === "always"
                                  ? "Интернет только через VPN — и когда он выключен, и сразу после загрузки Windows. Снимается только здесь или из трея."
                                  : "От подключения до твоего «Отключить»: обрыв, сбой туннеля или вылет Qvarn не выпустят трафик мимо VPN."
                            textStyle: theme.text.bodySmall
                            color: theme.alpha(theme.onSurface, 0.6)
                            wrapMode: Text.Wrap
                        }

                        QVSwitchRow {
                            objectName: "killSwitchLan"
                            Layout.fillWidth: true
                            visible: killSwitchColumn.on
                            iconName: "devices"
                            title: "Разрешить локальную сеть"
                            subtitle: "Принтеры, NAS и другие устройства дома или в офисе"
                            checked: screenState.killSwitchLan
                            onToggled: (wanted) => screenState.setKillSwitchLan(wanted)
                        }
                    }
                }

                SectionTitle {
                    objectName: "devicesHeading"
                    text: screenState.devicesHeading
                }

                QVText {
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.bottomMargin: 4
                    text: "Устройства добавляются автоматически при входе с другого телефона или компьютера. Чтобы освободить место — отвяжи ненужное."
                    textStyle: theme.text.bodySmall
                    color: theme.alpha(theme.onSurface, 0.6)
                    wrapMode: Text.Wrap
                }

                QVProgressRing {
                    objectName: "devicesLoading"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.margins: 12
                    visible: screenState.devicesState === "loading"
                    size: 28
                    lineWidth: 3
                    color: theme.primary
                }

                QVText {
                    objectName: "devicesError"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    visible: screenState.devicesState === "error"
                    text: screenState.devicesError
                    color: theme.error
                    wrapMode: Text.Wrap
                }

                QVCard {
                    objectName: "devicesEmpty"
                    Layout.fillWidth: true
                    visible: screenState.devicesState === "empty"
                    implicitHeight: emptyText.implicitHeight + 32

                    QVText {
                        id: emptyText
                        anchors.fill: parent
                        anchors.margins: 16
                        text: "Пока нет привязанных устройств — подключись в Главной."
                        textStyle: theme.text.bodyMedium
                        color: theme.alpha(theme.onSurface, 0.7)
                        wrapMode: Text.Wrap
                        verticalAlignment: Text.AlignVCenter
                    }
                }

                Repeater {
                    model: screenState.devicesState === "list" ? screenState.devices : []

                    delegate: QVListTile {
                        id: deviceTile

                        required property var modelData
                        required property int index

                        objectName: "device" + index
                        Layout.fillWidth: true
                        iconName: modelData.icon
                        iconTile: true
                        title: modelData.name
                        subtitle: modelData.line
                        subtitleLines: 1
                        trailing: QVIconButton {
                            objectName: "removeDevice" + deviceTile.index
                            iconName: "delete"
                            iconSize: 22
                            iconColor: theme.error
                            tooltip: "Отвязать"
                            onClicked: screenState.removeDevice(deviceTile.modelData.id)
                        }
                    }
                }

                QVListTile {
                    objectName: "aboutCard"
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    iconName: "info"
                    iconTile: true
                    title: "О приложении"
                    subtitle: "Halvern · контакты · версия"
                    chevron: true
                    tappable: true
                    onClicked: screenState.openAbout()
                }
            }
        }
    }

    component SectionTitle: QVSectionHeader {
        Layout.fillWidth: true
        Layout.topMargin: 8
    }
}
