import QtQuick
import QtQuick.Controls
import Qvarn

// The first screen of every run: the animated mark while the start-up checks run, or the
// administrator screen when the program lacks the rights a tunnel needs.
QVPage {
    id: page
    objectName: "splashScreen"

    SplashScreenState {
        id: splashState
    }

    Loader {
        objectName: "splashMarkLoader"
        anchors.centerIn: parent
        active: !splashState.needsAdmin
        sourceComponent: Column {
            objectName: "splashMark"
            readonly property color wordColor: theme.dark ? "#FFFFFF" : "#0A0A0B"

            AnimatedQVLogo {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 240
                color: "#FF6A00"
                drawDuration: 2700
                startDelay: 500
            }

            Item {
                width: 1
                height: 28
            }

            QVText {
                objectName: "splashTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Qvarn"
                color: parent.wordColor
                textStyle: theme.text.titleLarge
                font.weight: Font.Black
                font.letterSpacing: 6
            }

            Item {
                width: 1
                height: 6
            }

            QVText {
                objectName: "splashByline"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "by Halvern"
                color: theme.alpha(parent.wordColor, 0.45)
                textStyle: theme.text.bodySmall
                font.letterSpacing: 3
            }
        }
    }

    Loader {
        objectName: "adminRequiredLoader"
        anchors.fill: parent
        active: splashState.needsAdmin
        sourceComponent: AdminRequiredScreen {
            isDark: theme.dark
            onRelaunch: splashState.relaunchElevated()
            onClose: splashState.close()
        }
    }

    // Why the program has to run as administrator, with a restart that asks Windows for it.
    component AdminRequiredScreen: Rectangle {
        id: admin
        objectName: "adminRequiredScreen"

        property bool isDark: false

        signal relaunch()
        signal close()

        color: isDark ? "#0A0A0B" : "#FFFFFF"

        Flickable {
            anchors.fill: parent
            contentWidth: width
            contentHeight: Math.max(height, column.implicitHeight + 64)
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: column
                width: Math.min(480, admin.width) - 64
                anchors.centerIn: parent
                spacing: 0

                QVIcon {
                    objectName: "adminShieldIcon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "adminShield"
                    size: 80
                    color: theme.primary
                }

                Item {
                    width: 1
                    height: 24
                }

                QVText {
                    objectName: "adminHeading"
                    width: parent.width
                    text: "Нужны права администратора"
                    textStyle: theme.text.headlineSmall
                    font.weight: Font.ExtraBold
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                Item {
                    width: 1
                    height: 16
                }

                QVText {
                    objectName: "adminExplanation"
                    width: parent.width
                    text: "Qvarn создаёт виртуальный сетевой адаптер для VPN-туннеля. Windows разрешает это только администраторам.\n\nНажми «Перезапустить от имени администратора» — Windows покажет диалог подтверждения, согласись на него."
                    textStyle: theme.text.bodyMedium
                    color: theme.alpha(theme.onSurface, 0.75)
                    lineHeight: 1.5
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                Item {
                    width: 1
                    height: 32
                }

                QVFilledButton {
                    objectName: "adminRelaunchButton"
                    width: parent.width
                    iconName: "security"
                    text: "Перезапустить от имени администратора"
                    onClicked: admin.relaunch()
                }

                Item {
                    width: 1
                    height: 8
                }

                QVTextButton {
                    objectName: "adminCloseButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Закрыть"
                    onClicked: admin.close()
                }
            }
        }
    }
}
