import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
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

            Text {
                objectName: "splashTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Qvarn"
                color: parent.wordColor
                font.family: theme.fontFamily
                font.pixelSize: 22
                font.weight: Font.Black
                font.letterSpacing: 6
            }

            Item {
                width: 1
                height: 6
            }

            Text {
                objectName: "splashByline"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "by Halvern"
                color: parent.wordColor
                opacity: 0.45
                font.family: theme.fontFamily
                font.pixelSize: 12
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
            onRelaunch: splashState._relaunchElevated()
            onClose: splashState.close()
        }
    }

    // 24-unit icon outlines, scaled to the wanted edge.
    component Glyph: Shape {
        id: glyph
        property real size: 24
        property color color: theme.primary
        property string path

        width: size
        height: size
        antialiasing: true

        ShapePath {
            fillColor: glyph.color
            strokeColor: "transparent"
            scale: Qt.size(glyph.size / 24, glyph.size / 24)
            PathSvg { path: glyph.path }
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

                Glyph {
                    objectName: "adminShieldIcon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 80
                    color: theme.primary
                    // A shield with a person in front of a gear-like badge.
                    path: "M17 11c.34 0 .67.04 1 .09V6.27L10.5 3 3 6.27v4.91c0 4.54 3.2 8.79 7.5 9.82.55-.13 1.08-.32 1.6-.55-.69-.98-1.1-2.17-1.1-3.45 0-3.31 2.69-6 6-6zM17 13c-2.21 0-4 1.79-4 4s1.79 4 4 4 4-1.79 4-4-1.79-4-4-4zm0 1.38c.62 0 1.12.51 1.12 1.12s-.51 1.12-1.12 1.12-1.12-.51-1.12-1.12.5-1.12 1.12-1.12zm0 5.37c-.93 0-1.74-.46-2.24-1.17.05-.72 1.51-1.08 2.24-1.08s2.19.36 2.24 1.08c-.5.71-1.31 1.17-2.24 1.17z"
                }

                Item {
                    width: 1
                    height: 24
                }

                Text {
                    objectName: "adminHeading"
                    width: parent.width
                    text: "Нужны права администратора"
                    color: theme.onSurface
                    font.family: theme.fontFamily
                    font.pixelSize: 24
                    font.weight: Font.ExtraBold
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                Item {
                    width: 1
                    height: 16
                }

                Text {
                    objectName: "adminExplanation"
                    width: parent.width
                    text: "Qvarn создаёт виртуальный сетевой адаптер для VPN-туннеля. Windows разрешает это только администраторам.\n\nНажми «Перезапустить от имени администратора» — Windows покажет диалог подтверждения, согласись на него."
                    color: theme.onSurface
                    opacity: 0.75
                    font.family: theme.fontFamily
                    font.pixelSize: 14
                    lineHeight: 1.5
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                Item {
                    width: 1
                    height: 32
                }

                QVFilledButton {
                    id: restart
                    objectName: "adminRelaunchButton"
                    width: parent.width
                    text: "Перезапустить от имени администратора"
                    // The style would print button labels in capitals; the texts are exact.
                    font.capitalization: Font.MixedCase
                    onClicked: admin.relaunch()

                    contentItem: Item {
                        implicitWidth: restartRow.implicitWidth
                        implicitHeight: restartRow.implicitHeight

                        Row {
                            id: restartRow
                            anchors.centerIn: parent
                            spacing: 10

                            Glyph {
                                id: securityIcon
                                anchors.verticalCenter: parent.verticalCenter
                                size: 20
                                color: theme.onPrimary
                                path: "M12 1L3 5v6c0 5.55 3.84 10.74 9 12 5.16-1.26 9-6.45 9-12V5l-9-4zm0 10.99h7c-.53 4.12-3.28 7.79-7 8.94V12H5V6.3l7-3.11v8.8z"
                            }

                            Text {
                                objectName: "adminRelaunchText"
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(implicitWidth, restart.availableWidth
                                                - securityIcon.width - restartRow.spacing)
                                text: restart.text
                                font: restart.font
                                color: theme.onPrimary
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.WordWrap
                            }
                        }
                    }
                }

                Item {
                    width: 1
                    height: 8
                }

                Button {
                    id: closeButton
                    objectName: "adminCloseButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    flat: true
                    text: "Закрыть"
                    font.family: theme.fontFamily
                    font.weight: Font.DemiBold
                    font.capitalization: Font.MixedCase
                    onClicked: admin.close()

                    contentItem: Text {
                        text: closeButton.text
                        font: closeButton.font
                        color: theme.primary
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
}
