import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qvarn

// "Авто" or one pinned server, each server with its protocol and measured latency.
QVPage {
    id: page
    objectName: "serversScreen"

    ServersScreenState {
        id: screenState
        objectName: "serversState"
    }

    header: QVAppBar {
        objectName: "serversBar"
        title: "Сервер"
        back: App.router.canPop
        onBackTapped: App.router.pop()
        actions: QVIconButton {
            objectName: "refreshPing"
            iconName: "refresh"
            iconColor: theme.appBarForeground
            tooltip: "Обновить пинг"
            busy: screenState.probing
            onClicked: screenState.refresh()
        }
    }

    QVProgressRing {
        objectName: "serversLoading"
        anchors.centerIn: parent
        visible: screenState.listState === "loading"
        size: 32
        lineWidth: 3
        color: theme.primary
    }

    QVText {
        objectName: "serversMessage"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 48)
        visible: screenState.listState === "error" || screenState.listState === "empty"
        text: screenState.listState === "error" ? screenState.errorText : "Пока нет серверов"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    ScrollView {
        id: scroller
        objectName: "serversList"
        anchors.fill: parent
        visible: screenState.listState === "list"
        contentWidth: availableWidth

        ColumnLayout {
            width: scroller.availableWidth
            spacing: 0

            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 0

                QVListTile {
                    objectName: "autoTile"
                    Layout.fillWidth: true
                    iconName: "bolt"
                    iconTile: true
                    title: "Авто"
                    titleWeight: Font.ExtraBold
                    subtitle: screenState.autoSubtitle
                    subtitleLines: 1
                    tappable: true
                    trailing: SelectionMark { selected: screenState.autoSelected }
                    onClicked: screenState.chooseAuto()
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    implicitHeight: 1
                    color: theme.divider
                }

                Repeater {
                    model: screenState.servers

                    delegate: QVListTile {
                        id: serverTile

                        required property var modelData
                        required property int index

                        objectName: "serverTile" + index
                        Layout.fillWidth: true
                        Layout.bottomMargin: 8
                        leading: Text {
                            text: serverTile.modelData.flag
                            textFormat: Text.PlainText
                            font.pixelSize: 28
                        }
                        title: serverTile.modelData.title
                        subtitle: serverTile.modelData.subtitle
                        subtitleLines: 1
                        tappable: true
                        trailing: RowLayout {
                            spacing: 6

                            ProtocolBadge {
                                objectName: "protocolBadge" + serverTile.index
                                label: serverTile.modelData.badgeLabel
                                tone: serverTile.modelData.badgeColor
                            }

                            PingBadge {
                                objectName: "pingBadge" + serverTile.index
                                label: serverTile.modelData.pingText
                                measured: serverTile.modelData.pingMs >= 0
                                tone: serverTile.modelData.pingColor
                            }

                            SelectionMark {
                                Layout.leftMargin: 6
                                selected: serverTile.modelData.selected
                            }
                        }
                        onClicked: screenState.chooseServer(index)
                    }
                }
            }
        }
    }

    // A filled check in the primary colour for the chosen entry, an empty circle otherwise.
    component SelectionMark: QVIcon {
        property bool selected: false

        name: selected ? "checkCircle" : "radio"
        size: 24
        color: selected ? theme.primary : theme.alpha(theme.onSurface, 0.4)
    }

    component ProtocolBadge: Rectangle {
        id: protocol

        property string label
        property color tone

        implicitWidth: protocolText.implicitWidth + 12
        implicitHeight: protocolText.implicitHeight + 4
        radius: 6
        color: theme.alpha(tone, 0.14)
        border.width: 0.5
        border.color: theme.alpha(tone, 0.35)

        QVText {
            id: protocolText
            objectName: protocol.objectName + "Text"
            anchors.centerIn: parent
            text: protocol.label
            font.pixelSize: 10
            font.weight: Font.ExtraBold
            font.letterSpacing: 0.5
            color: protocol.tone
        }
    }

    // "— ms" without a measurement; a graded tile with the milliseconds otherwise.
    component PingBadge: Rectangle {
        id: ping

        property string label
        property bool measured: false
        property color tone

        implicitWidth: pingText.implicitWidth + (measured ? 16 : 0)
        implicitHeight: pingText.implicitHeight + (measured ? 4 : 0)
        radius: 8
        color: measured ? theme.alpha(tone, 0.12) : "transparent"

        QVText {
            id: pingText
            objectName: ping.objectName + "Text"
            anchors.centerIn: parent
            text: ping.label
            textStyle: ping.measured ? theme.text.labelMedium : theme.text.bodySmall
            font.pixelSize: ping.measured ? 12 : theme.text.bodySmall.pixelSize
            font.weight: ping.measured ? Font.Bold : Font.Normal
            color: ping.measured ? ping.tone : theme.alpha(theme.onSurface, 0.4)
        }
    }
}
