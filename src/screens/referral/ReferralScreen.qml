import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qvarn

// The referral programme: what inviting earns, the user's code and link to hand on, and how
// it works.
QVPage {
    id: page
    objectName: "referralScreen"

    ReferralScreenState {
        id: screenState
        objectName: "referralState"
    }

    header: QVAppBar {
        objectName: "referralBar"
        title: "Пригласи друга"
        back: true
        onBackTapped: screenState.close()
    }

    QVProgressRing {
        objectName: "referralLoading"
        anchors.centerIn: parent
        visible: screenState.status === "loading"
        size: 32
        lineWidth: 3
        color: theme.primary
    }

    QVText {
        objectName: "referralError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: screenState.status === "error"
        horizontalAlignment: Text.AlignHCenter
        text: screenState.errorLine
        textStyle: theme.text.bodyMedium
        wrapMode: Text.Wrap
    }

    Flickable {
        id: scroller
        objectName: "referralList"
        anchors.fill: parent
        visible: screenState.status === "loaded"
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 40, 680)
            x: (scroller.width - width) / 2
            y: 16
            spacing: 12

            // What a friend's purchase brings.
            QVCard {
                objectName: "referralHero"
                Layout.fillWidth: true
                implicitHeight: heroColumn.implicitHeight + 40

                ColumnLayout {
                    id: heroColumn
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 8

                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 56
                        implicitHeight: 56
                        radius: 16
                        color: theme.alpha(theme.primary, 0.14)

                        QVIcon {
                            anchors.centerIn: parent
                            name: "gift"
                            size: 28
                            color: theme.primary
                        }
                    }

                    QVText {
                        objectName: "referralHeadline"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: "Друг покупает — ты получаешь"
                        textStyle: theme.text.titleLarge
                        font.weight: Font.ExtraBold
                        wrapMode: Text.Wrap
                    }

                    QVText {
                        objectName: "referralReward"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: screenState.rewardLine
                        textStyle: theme.text.titleSmall
                        font.weight: Font.Bold
                        color: theme.primary
                        wrapMode: Text.Wrap
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                Stat {
                    objectName: "statInvited"
                    label: "Пригласил"
                    value: screenState.invited
                }
                Stat {
                    objectName: "statConverted"
                    label: "Купили"
                    value: screenState.converted
                }
                Stat {
                    objectName: "statBonus"
                    label: "Бонус"
                    value: screenState.bonus
                }
            }

            QVText {
                Layout.topMargin: 8
                text: "Твой код"
                textStyle: theme.text.labelLarge
                font.weight: Font.Bold
                color: theme.alpha(theme.onSurface, 0.65)
            }

            QVCopyableField {
                objectName: "referralCode"
                Layout.fillWidth: true
                text: screenState.code
                large: true
                onTapped: screenState.copyCode()
            }

            QVText {
                Layout.topMargin: 4
                text: "Ссылка для друга"
                textStyle: theme.text.labelLarge
                font.weight: Font.Bold
                color: theme.alpha(theme.onSurface, 0.65)
            }

            QVCopyableField {
                objectName: "referralLink"
                Layout.fillWidth: true
                text: screenState.shareUrl
                large: false
                onTapped: screenState.copyLink()
            }

            QVButton {
                objectName: "referralShare"
                Layout.fillWidth: true
                Layout.topMargin: 6
                iconName: "telegram"
                text: "Поделиться в Telegram"
                onClicked: screenState.share()
            }

            QVCard {
                objectName: "referralHowItWorks"
                Layout.fillWidth: true
                Layout.topMargin: 6
                implicitHeight: howColumn.implicitHeight + 32

                ColumnLayout {
                    id: howColumn
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 12

                    QVText {
                        text: "Как это работает"
                        textStyle: theme.text.titleSmall
                        font.weight: Font.ExtraBold
                    }

                    Step { number: "1"; text: "Делишься своей ссылкой с другом." }
                    Step { number: "2"; text: "Друг регистрируется в Qvarn." }
                    Step {
                        objectName: "referralRewardStep"
                        number: "3"
                        text: screenState.rewardStep
                    }
                }
            }
        }
    }

    // A small label over a large value, one third of the row.
    component Stat: QVCard {
        property string label
        property string value

        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: statColumn.implicitHeight + 28

        ColumnLayout {
            id: statColumn
            anchors.fill: parent
            anchors.margins: 14
            spacing: 4

            QVText {
                Layout.fillWidth: true
                text: parent.parent.label
                textStyle: theme.text.labelMedium
                color: theme.alpha(theme.onSurface, 0.6)
                elide: Text.ElideRight
            }

            QVText {
                objectName: parent.parent.objectName + "Value"
                Layout.fillWidth: true
                text: parent.parent.value
                textStyle: theme.text.headlineSmall
                font.weight: Font.Black
                elide: Text.ElideRight
            }
        }
    }

    // A numbered step: the number in a small accent circle, then the sentence.
    component Step: RowLayout {
        property string number
        property string text

        Layout.fillWidth: true
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 24
            implicitHeight: 24
            radius: 12
            color: theme.primary

            QVText {
                anchors.centerIn: parent
                text: parent.parent.number
                textStyle: theme.text.labelMedium
                font.weight: Font.Bold
                color: theme.onPrimary
            }
        }

        QVText {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: parent.text
            textStyle: theme.text.bodyMedium
            wrapMode: Text.Wrap
        }
    }
}
