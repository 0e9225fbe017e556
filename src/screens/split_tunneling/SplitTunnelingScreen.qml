import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qvarn

// Which sites and which applications go through the tunnel. Two tabs, sites first, switched by
// the tab strip or by swiping; every choice is stored at once.
QVPage {
    id: page
    objectName: "splitTunnelingScreen"

    readonly property color muted: theme.alpha(theme.onSurface, 0.6)

    SplitTunnelingScreenState {
        id: screenState
        objectName: "splitState"
    }

    // The three modes as radio choices, in the order allTraffic, excludeListed, includeOnly.
    component ModeSelector: QVCard {
        id: selector

        property int mode: 0
        property string namePrefix

        signal chosen(int mode)

        implicitHeight: choices.implicitHeight + 16

        ColumnLayout {
            id: choices
            anchors.fill: parent
            anchors.margins: 8
            spacing: 0

            Repeater {
                model: ["Весь трафик", "Все, кроме указанных", "Только указанные"]

                QVRadioRow {
                    required property string modelData
                    required property int index

                    objectName: selector.namePrefix + index
                    Layout.fillWidth: true
                    text: modelData
                    checked: selector.mode === index
                    onClicked: if (!checked) selector.chosen(index)
                }
            }
        }
    }

    // A text field with the plus button beside it; Enter or the button submits.
    component AddRow: QVCard {
        id: addRow

        property alias field: field
        property alias button: add
        property string hint
        property string text

        signal edited(string text)
        signal submit()

        implicitHeight: 58 + 24

        RowLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10

            QVTextField {
                id: field
                objectName: addRow.objectName + "Field"
                Layout.fillWidth: true
                placeholder: addRow.hint
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                                  | Qt.ImhUrlCharactersOnly
                text: addRow.text
                submitButton: add
                onEdited: (text) => addRow.edited(text)
            }

            QVButton {
                id: add
                objectName: addRow.objectName + "Button"
                Layout.preferredHeight: 48
                iconName: "plus"
                onClicked: addRow.submit()
            }
        }
    }

    // One listed entry: its icon, its text and a cross that removes it without asking.
    component EntryCard: QVListTile {
        id: entry

        signal remove()

        iconColor: theme.primary
        verticalPadding: 4
        trailing: Component {
            QVButton {
                objectName: entry.objectName + "Remove"
                kind: "text"
                leftPadding: 12
                rightPadding: 12
                iconName: "close"
                onClicked: entry.remove()
            }
        }
    }

    component MutedText: QVText {
        Layout.fillWidth: true
        textStyle: theme.text.bodySmall
        color: page.muted
        wrapMode: Text.Wrap
        lineHeight: 1.15
    }

    header: ColumnLayout {
        spacing: 0

        QVAppBar {
            objectName: "splitAppBar"
            Layout.fillWidth: true
            title: "Раздельный туннель"
            back: true
            onBackTapped: screenState.goBack()
        }

        QVSegmentedControl {
            objectName: "splitTabs"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            model: [
                { value: 0, label: "По сайтам", iconName: "globe", objectName: "sitesTab" },
                { value: 1, label: "По приложениям", iconName: "android", objectName: "appsTab" }
            ]
            currentValue: screenState.tab
            onSelected: (tab) => screenState.tab = tab
        }
    }

    SwipeView {
        id: tabs
        objectName: "splitTabPages"
        anchors.fill: parent
        clip: true
        currentIndex: screenState.tab
        onCurrentIndexChanged: screenState.tab = currentIndex

        Flickable {
            id: sitesScroller
            objectName: "sitesTabPage"
            contentWidth: width
            contentHeight: sites.implicitHeight + 32
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: sites
                x: 16
                y: 8
                width: sitesScroller.width - 32
                spacing: 10

                ModeSelector {
                    objectName: "siteModes"
                    namePrefix: "siteMode"
                    Layout.fillWidth: true
                    mode: screenState.siteMode
                    onChosen: (mode) => screenState.chooseSiteMode(mode)
                }

                QVSectionHeader {
                    objectName: "sitesHeading"
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    text: "Список сайтов"
                }

                QVCard {
                    objectName: "sitesAllTrafficCard"
                    Layout.fillWidth: true
                    visible: !screenState.siteListShown
                    implicitHeight: allTrafficText.implicitHeight + 32

                    QVText {
                        id: allTrafficText
                        objectName: "sitesAllTrafficText"
                        anchors.fill: parent
                        anchors.margins: 16
                        text: "Сейчас весь трафик идёт через VPN. Выбери режим выше — тогда сможешь указать конкретные сайты."
                        textStyle: theme.text.bodySmall
                        color: page.muted
                        wrapMode: Text.Wrap
                        lineHeight: 1.15
                    }
                }

                AddRow {
                    objectName: "siteAdd"
                    Layout.fillWidth: true
                    visible: screenState.siteListShown
                    hint: "example.com"
                    text: screenState.siteText
                    onEdited: (text) => screenState.siteText = text
                    onSubmit: screenState.submitSite()
                }

                MutedText {
                    objectName: "sitesEmpty"
                    Layout.leftMargin: 4
                    visible: screenState.siteListShown && screenState.sites.length === 0
                    text: "Список пуст. Добавь домены, к которым относится правило."
                }

                Repeater {
                    model: screenState.siteListShown ? screenState.sites : []

                    EntryCard {
                        required property string modelData
                        required property int index

                        objectName: "site" + index
                        Layout.fillWidth: true
                        iconName: "globe"
                        title: modelData
                        onRemove: screenState.removeSite(modelData)
                    }
                }

                MutedText {
                    objectName: "splitNote"
                    Layout.topMargin: 6
                    Layout.leftMargin: 4
                    visible: screenState.noteShown
                    text: "\u26A0\uFE0F Режим \"все, кроме указанных\" пока работает на уровне DNS-маршрутов. Для надёжной работы используй \"только указанные\" — он точно режет трафик."
                }
            }
        }

        Flickable {
            id: appsScroller
            objectName: "appsTabPage"
            contentWidth: width
            contentHeight: apps.implicitHeight + 32
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: apps
                x: 16
                y: 8
                width: appsScroller.width - 32
                spacing: 10

                ModeSelector {
                    objectName: "appModes"
                    namePrefix: "appMode"
                    Layout.fillWidth: true
                    mode: screenState.appMode
                    onChosen: (mode) => screenState.chooseAppMode(mode)
                }

                QVCard {
                    objectName: "appManual"
                    Layout.fillWidth: true
                    implicitHeight: manual.implicitHeight

                    ColumnLayout {
                        id: manual
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: 0

                        QVListTile {
                            objectName: "appManualToggle"
                            Layout.fillWidth: true
                            card: false
                            tappable: true
                            title: "Добавить вручную по package id"
                            titleWeight: Font.DemiBold
                            trailing: Component {
                                QVIcon {
                                    name: "chevronDown"
                                    size: 20
                                    color: page.muted
                                    rotation: screenState.manualAppOpen ? 180 : 0
                                    Behavior on rotation { NumberAnimation { duration: 150 } }
                                }
                            }
                            onClicked: screenState.manualAppOpen = !screenState.manualAppOpen
                        }

                        AddRow {
                            objectName: "appAdd"
                            Layout.fillWidth: true
                            visible: screenState.manualAppOpen
                            color: "transparent"
                            hint: "com.example.app"
                            text: screenState.appText
                            onEdited: (text) => screenState.appText = text
                            onSubmit: screenState.submitApp()
                        }
                    }
                }

                MutedText {
                    objectName: "appsEmpty"
                    Layout.leftMargin: 4
                    visible: screenState.apps.length === 0
                    text: "Список пуст."
                }

                Repeater {
                    model: screenState.apps

                    EntryCard {
                        required property string modelData
                        required property int index

                        objectName: "app" + index
                        Layout.fillWidth: true
                        iconName: "android"
                        title: modelData
                        onRemove: screenState.removeApp(modelData)
                    }
                }
            }
        }
    }
}
