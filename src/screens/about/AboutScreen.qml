import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qvarn

// The installed version, the maker, and the site, the support bot and the support address.
QVPage {
    id: page
    objectName: "aboutScreen"

    readonly property color muted: theme.alpha(theme.onSurface, 0.6)

    AboutScreenState {
        id: screenState
        objectName: "aboutState"
    }

    // A contact: accent icon, the value in bold, what it is, and the open-externally mark.
    component ContactRow: QVListTile {
        iconColor: theme.primary
        tappable: true
        subtitleLines: 1
        trailing: Component {
            QVIcon {
                name: "openInNew"
                size: 18
                color: page.muted
            }
        }
    }

    header: QVAppBar {
        objectName: "aboutAppBar"
        title: "О приложении"
        back: true
        onBackTapped: screenState.goBack()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: 16
            y: 24
            width: scroller.width - 32
            spacing: 12

            QVLogoBadge {
                objectName: "aboutLogo"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                size: 110
            }

            QVText {
                objectName: "aboutVersion"
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                horizontalAlignment: Text.AlignHCenter
                text: screenState.versionLine
                textStyle: theme.text.titleMedium
                font.weight: Font.Bold
            }

            QVCard {
                objectName: "aboutMakerCard"
                Layout.fillWidth: true
                implicitHeight: maker.implicitHeight + 32

                ColumnLayout {
                    id: maker
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 16
                    spacing: 12

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 14

                        Rectangle {
                            objectName: "aboutMonogramTile"
                            implicitWidth: 48
                            implicitHeight: 48
                            radius: 14
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: "#FF8A2A" }
                                GradientStop { position: 1; color: "#D94D00" }
                            }

                            QVText {
                                anchors.centerIn: parent
                                text: "QV"
                                color: "white"
                                textStyle: theme.text.titleMedium
                                font.pixelSize: 18
                                font.weight: Font.Black
                                font.letterSpacing: 1.5
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            QVText {
                                objectName: "aboutMakerName"
                                Layout.fillWidth: true
                                text: "Halvern"
                                textStyle: theme.text.titleMedium
                                font.weight: Font.Bold
                            }

                            QVText {
                                objectName: "aboutMakerRole"
                                Layout.fillWidth: true
                                text: "Разработчик Qvarn"
                                textStyle: theme.text.bodySmall
                                color: page.muted
                            }
                        }
                    }

                    QVText {
                        objectName: "aboutMakerText"
                        Layout.fillWidth: true
                        text: "Делаем приватные сетевые инструменты. Не логируем трафик, не продаём данные, не показываем рекламу."
                        textStyle: theme.text.bodyMedium
                        color: theme.alpha(theme.onSurface, 0.8)
                        wrapMode: Text.Wrap
                        lineHeight: 1.2
                    }
                }
            }

            ContactRow {
                objectName: "aboutSite"
                Layout.fillWidth: true
                iconName: "globe"
                title: screenState.siteTitle
                subtitle: "Сайт компании"
                onClicked: screenState.openSite()
            }

            ContactRow {
                objectName: "aboutBot"
                Layout.fillWidth: true
                iconName: "supportAgent"
                title: screenState.botTitle
                subtitle: "Поддержка в Telegram"
                onClicked: screenState.openBot()
            }

            ContactRow {
                objectName: "aboutEmail"
                Layout.fillWidth: true
                iconName: "mail"
                title: screenState.emailTitle
                subtitle: "Связь по почте"
                onClicked: screenState.copyEmail()
            }

            QVListTile {
                objectName: "aboutSupportLog"
                Layout.fillWidth: true
                iconName: "copy"
                iconColor: theme.primary
                tappable: true
                title: "Скопировать журнал для поддержки"
                subtitle: "Последние 500 строк, без паролей и ключей"
                subtitleLines: 2
                onClicked: screenState.copySupportLog()
            }
        }
    }
}
