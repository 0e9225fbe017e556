import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Qvarn

// The signed-in user's hub: the tunnel state in one word, the connect control, the server it
// uses or will use, and the subscription.
QVPage {
    id: page
    objectName: "homeScreen"

    readonly property bool connected: screenState.shownState === "connected"

    HomeScreenState {
        id: screenState
        objectName: "homeState"
    }

    header: Item {
        implicitHeight: 64

        QVLogo {
            objectName: "homeLogo"
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            size: 40
            showWordmark: false
        }

        ToolButton {
            objectName: "settingsAction"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            contentItem: QVIcon {
                name: "settings"
                size: 24
                color: theme.onSurface
            }
            ToolTip.visible: hovered
            ToolTip.text: "Настройки"
            onClicked: screenState.openSettings()
        }
    }

    // The accent glow over the whole screen while the tunnel is up.
    Shape {
        objectName: "homeGlow"
        anchors.fill: parent
        opacity: page.connected ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 600 } }

        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: page.width / 2
                centerY: page.height * 0.42
                centerRadius: Math.max(page.width, page.height) * 0.6
                focalX: centerX
                focalY: centerY
                GradientStop { position: 0; color: theme.alpha(theme.primary, 0.22) }
                GradientStop { position: 1; color: theme.alpha(theme.primary, 0) }
            }
            PathRectangle { x: 0; y: 0; width: page.width; height: page.height }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.bottomMargin: 20
        spacing: 12

        OptionalUpdateBanner {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 560
        }

        QVText {
            objectName: "stateWord"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            text: screenState.stateWord
            textStyle: theme.text.titleMedium
            font.weight: Font.Bold
            font.letterSpacing: 1.5
            color: page.connected ? theme.primary : theme.alpha(theme.onSurface, 0.6)
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 260

            ConnectButton {
                anchors.centerIn: parent
                vpnState: screenState.buttonState
                onTapped: screenState.tapConnect()
            }
        }

        QVListTile {
            objectName: "serverCard"
            Layout.fillWidth: true
            iconName: screenState.serverIsAuto ? "bolt" : ""
            iconTile: true
            leading: screenState.serverIsAuto ? null : flagComponent
            title: screenState.serverTitle
            subtitle: screenState.serverSubtitle
            subtitleLines: 1
            chevron: true
            tappable: true
            onClicked: screenState.openServers()
        }

        QVListTile {
            objectName: "subscriptionCard"
            Layout.fillWidth: true
            iconName: "premium"
            iconTile: true
            title: screenState.subscriptionTitle
            subtitle: screenState.subscriptionSubtitle
            subtitleLines: 1
            chevron: true
            tappable: true
            onClicked: screenState.openSubscription()
        }
    }

    Component {
        id: flagComponent

        Text {
            objectName: "serverFlag"
            text: screenState.serverFlag
            font.pixelSize: 32
        }
    }
}
