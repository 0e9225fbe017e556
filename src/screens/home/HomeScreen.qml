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

    sheets: [
        QVBottomSheet {
            id: upsellSheet
            objectName: "planUpsellSheet"
            sheetName: "planUpsell"

            readonly property var offer: requestData

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                implicitWidth: 56
                implicitHeight: 56
                radius: 16
                color: theme.alpha("#FF6A00", 0.12)

                QVIcon {
                    anchors.centerIn: parent
                    name: "trendingDown"
                    size: 28
                    color: "#FF6A00"
                }
            }

            QVText {
                objectName: "upsellHeadline"
                Layout.fillWidth: true
                Layout.topMargin: 16
                horizontalAlignment: Text.AlignHCenter
                text: upsellSheet.offer.headline || ""
                textStyle: theme.text.titleLarge
                font.weight: Font.ExtraBold
                wrapMode: Text.Wrap
            }

            QVText {
                objectName: "upsellBody"
                Layout.fillWidth: true
                Layout.topMargin: 8
                horizontalAlignment: Text.AlignHCenter
                text: upsellSheet.offer.body || ""
                textStyle: theme.text.bodyMedium
                color: theme.alpha(theme.onSurface, 0.7)
                wrapMode: Text.Wrap
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 18
                implicitHeight: prices.implicitHeight + 28
                radius: 16
                color: theme.alpha(theme.onSurface, 0.04)
                border.width: 1
                border.color: theme.alpha(theme.onSurface, 0.08)

                ColumnLayout {
                    id: prices
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 10

                    UpsellPriceRow {
                        objectName: "upsellCurrentRow"
                        label: upsellSheet.offer.currentLabel || ""
                        value: upsellSheet.offer.currentValue || ""
                    }

                    UpsellPriceRow {
                        objectName: "upsellNextRow"
                        label: upsellSheet.offer.nextLabel || ""
                        value: upsellSheet.offer.nextValue || ""
                        highlighted: true
                    }
                }
            }

            QVButton {
                objectName: "upsellSwitch"
                Layout.fillWidth: true
                Layout.topMargin: 18
                text: upsellSheet.offer.switchLabel || ""
                onClicked: upsellSheet.finish("switch")
            }

            QVTextButton {
                objectName: "upsellLater"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: upsellSheet.offer.laterLabel || ""
                onClicked: upsellSheet.finish("")
            }
        },
        QVBottomSheet {
            id: diagnosisSheet
            objectName: "networkDiagnosisSheet"
            sheetName: "networkDiagnosis"

            readonly property var diagnosis: requestData

            QVText {
                objectName: "diagnosisTitle"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: diagnosisSheet.diagnosis.title || ""
                textStyle: theme.text.titleLarge
                font.weight: Font.Bold
            }

            QVText {
                objectName: "diagnosisDescription"
                Layout.fillWidth: true
                Layout.topMargin: 6
                text: diagnosisSheet.diagnosis.description || ""
                textStyle: theme.text.bodyMedium
                color: theme.alpha(theme.onSurface, 0.75)
                wrapMode: Text.Wrap
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 18
                visible: diagnosisSheet.diagnosis.hasDiagnosis === true
                spacing: 0

                Repeater {
                    model: diagnosisSheet.diagnosis.rows || []

                    ProbeSummaryRow {
                        objectName: "probeSummaryRow" + index
                        label: modelData.label
                        counts: modelData.text
                    }
                }

                QVText {
                    objectName: "diagnosisCheckedAt"
                    Layout.topMargin: 8
                    text: diagnosisSheet.diagnosis.checkedAt || ""
                    textStyle: theme.text.bodySmall
                    color: theme.alpha(theme.onSurface, 0.6)
                }
            }

            QVButton {
                objectName: "diagnosisRefresh"
                Layout.fillWidth: true
                Layout.topMargin: 18
                iconName: "refresh"
                text: diagnosisSheet.diagnosis.buttonLabel || ""
                enabled: diagnosisSheet.diagnosis.buttonEnabled === true
                onClicked: diagnosisSheet.finish("refresh")
            }
        }
    ]

    header: QVAppBar {
        objectName: "homeBar"
        transparent: true
        leading: QVLogo {
            objectName: "homeLogo"
            size: 40
            showWordmark: false
        }
        actions: QVIconButton {
            objectName: "settingsAction"
            iconName: "settings"
            tooltip: "Настройки"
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
            startX: 0
            startY: 0
            PathLine { x: page.width; y: 0 }
            PathLine { x: page.width; y: page.height }
            PathLine { x: 0; y: page.height }
            PathLine { x: 0; y: 0 }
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

        QVStatusChip {
            objectName: "networkStatusBar"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
            // With the column's spacing: a gap of 10 under the state word.
            Layout.topMargin: -2
            tint: screenState.networkColor
            busy: screenState.networkLoading
            iconName: screenState.networkIcon
            text: screenState.networkLabel
            onClicked: screenState.showNetworkDiagnosis()
        }

        QVText {
            objectName: "savedAccountLine"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
            visible: screenState.showingSavedAccount
            text: screenState.savedAccountLine
            textStyle: theme.text.bodySmall
            color: theme.alpha(theme.onSurface, 0.6)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }

        QVText {
            objectName: "killSwitchBlocked"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
            visible: screenState.blockedLine !== ""
            text: screenState.blockedLine
            textStyle: theme.text.bodySmall
            font.weight: Font.DemiBold
            color: theme.error
            elide: Text.ElideRight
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

    // One group of the diagnosis: its name, and how many of its sites answered.
    component ProbeSummaryRow: RowLayout {
        property string label
        property string counts

        Layout.fillWidth: true
        Layout.topMargin: 5
        Layout.bottomMargin: 5
        spacing: 12

        QVText {
            Layout.fillWidth: true
            text: parent.label
            textStyle: theme.text.bodyMedium
            elide: Text.ElideRight
        }

        QVText {
            text: parent.counts
            textStyle: theme.text.bodyMedium
            font.weight: Font.Bold
        }
    }

    // One price line of the upsell: the label takes the width, the value sits at the end.
    component UpsellPriceRow: RowLayout {
        property string label
        property string value
        property bool highlighted: false

        Layout.fillWidth: true
        spacing: 12

        QVText {
            Layout.fillWidth: true
            text: parent.label
            textStyle: theme.text.bodyMedium
            font.weight: parent.highlighted ? Font.ExtraBold : Font.Medium
            color: parent.highlighted ? "#FF6A00" : theme.alpha(theme.onSurface, 0.65)
            elide: Text.ElideRight
        }

        QVText {
            text: parent.value
            textStyle: theme.text.bodyMedium
            font.pixelSize: parent.highlighted ? 17 : 15
            font.weight: Font.Black
            color: parent.highlighted ? "#FF6A00" : theme.onSurface
        }
    }

    Component {
        id: flagComponent

        QVText {
            objectName: "serverFlag"
            text: screenState.serverFlag
            textFormat: Text.PlainText
            font.pixelSize: 32
        }
    }
}
