import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qvarn

// The plans and the purchase: the current subscription (or the pitch), one card per plan, and
// the bar at the bottom that buys the selected plan in Telegram Stars.
QVPage {
    id: page
    objectName: "subscriptionScreen"

    readonly property color savingsGreen: "#22C55E"

    SubscriptionScreenState {
        id: screenState
        objectName: "subscriptionState"
        plan: page.plan
    }

    header: QVAppBar {
        id: appBar
        objectName: "subscriptionBar"
        title: "Подписка"
        back: true
        onBackTapped: screenState.close()

        // A mouse cannot pull the list: the same refresh as an action.
        actions: QVIconButton {
            objectName: "subscriptionRefresh"
            iconName: "refresh"
            iconSize: 22
            iconColor: theme.appBarForeground
            tooltip: "Обновить"
            enabled: !screenState.pullRefreshing
            onClicked: screenState.refresh()
        }
    }

    Flickable {
        id: scroller
        objectName: "subscriptionList"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        clip: true
        ScrollBar.vertical: ScrollBar {}

        // Pull to refresh: let go after pulling the top of the list down far enough.
        onDragEnded: {
            if (contentY < -70)
                screenState.refresh()
        }

        QVProgressRing {
            objectName: "pullIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            z: 2
            visible: screenState.pullRefreshing
            color: theme.primary
            size: 22
        }

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 40, 680)
            x: (scroller.width - width) / 2
            y: screenState.pullRefreshing ? 40 : 16
            spacing: 12

            // Without a subscription: the pitch.
            QVCard {
                objectName: "subscriptionHero"
                visible: !screenState.hasSubscription
                Layout.fillWidth: true
                implicitHeight: heroColumn.implicitHeight + 40

                ColumnLayout {
                    id: heroColumn
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 10

                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 56
                        implicitHeight: 56
                        radius: 16
                        color: theme.alpha(theme.primary, 0.14)

                        QVIcon {
                            anchors.centerIn: parent
                            name: "security"
                            size: 28
                            color: theme.primary
                        }
                    }

                    QVText {
                        objectName: "heroTitle"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: "Один тариф. Все возможности."
                        textStyle: theme.text.titleLarge
                        font.weight: Font.ExtraBold
                        wrapMode: Text.Wrap
                    }

                    QVText {
                        objectName: "heroBody"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: "Все серверы, безлимитный трафик и защита до 3 устройств."
                        textStyle: theme.text.bodyMedium
                        color: theme.alpha(theme.onSurface, 0.7)
                        wrapMode: Text.Wrap
                    }
                }
            }

            // With a subscription: what it is, how long it lasts, and the reminder.
            QVCard {
                objectName: "currentSubscriptionCard"
                visible: screenState.hasSubscription
                Layout.fillWidth: true
                implicitHeight: currentColumn.implicitHeight + 32

                ColumnLayout {
                    id: currentColumn
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12

                        Rectangle {
                            implicitWidth: 44
                            implicitHeight: 44
                            radius: 12
                            color: theme.alpha(theme.primary, 0.14)

                            QVIcon {
                                anchors.centerIn: parent
                                name: "premium"
                                size: 24
                                color: theme.primary
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            QVText {
                                objectName: "currentPlanTitle"
                                Layout.fillWidth: true
                                text: screenState.currentPlanTitle
                                textStyle: theme.text.titleMedium
                                font.weight: Font.ExtraBold
                                elide: Text.ElideRight
                            }

                            QVText {
                                objectName: "remainingLine"
                                Layout.fillWidth: true
                                text: screenState.remainingLine
                                textStyle: theme.text.bodyMedium
                                color: theme.alpha(theme.onSurface, 0.7)
                                elide: Text.ElideRight
                            }
                        }
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        implicitHeight: 1
                        color: theme.divider
                    }

                    QVSwitchRow {
                        objectName: "renewalReminder"
                        Layout.fillWidth: true
                        title: "Напомнить о продлении"
                        subtitle: "Бот напомнит за 24 часа. Оплата только с вашего подтверждения."
                        checked: screenState.autoRenew
                        busy: screenState.autoRenewBusy
                        onToggled: wanted => screenState.toggleRenewalReminder(wanted)
                    }
                }
            }

            QVText {
                objectName: "plansHeading"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: screenState.heading
                textStyle: theme.text.titleLarge
                font.weight: Font.ExtraBold
                wrapMode: Text.Wrap
            }

            QVText {
                objectName: "plansSubheading"
                Layout.fillWidth: true
                text: "Чем дольше срок, тем ниже стоимость месяца."
                textStyle: theme.text.bodyMedium
                color: theme.alpha(theme.onSurface, 0.65)
                wrapMode: Text.Wrap
            }

            Item {
                objectName: "plansLoading"
                visible: screenState.plansStatus === "loading"
                Layout.fillWidth: true
                implicitHeight: 220

                QVProgressRing {
                    anchors.centerIn: parent
                    size: 32
                    lineWidth: 3
                    color: theme.primary
                }
            }

            PlansError {
                objectName: "plansError"
                visible: screenState.plansStatus === "error"
                Layout.fillWidth: true
            }

            Repeater {
                // Only the plans change the cards; picking one only moves the mark.
                model: screenState.planCards

                PlanCard {
                    required property var modelData
                    card: modelData
                    Layout.fillWidth: true
                }
            }

            QVErrorBox {
                objectName: "subscriptionError"
                visible: screenState.error !== ""
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: screenState.error
            }

            QVText {
                objectName: "subscriptionFooter"
                Layout.fillWidth: true
                Layout.topMargin: 8
                horizontalAlignment: Text.AlignHCenter
                text: "Оплата проходит в Telegram Stars. Никаких скрытых списаний."
                textStyle: theme.text.bodySmall
                color: theme.alpha(theme.onSurface, 0.55)
                wrapMode: Text.Wrap
            }
        }
    }

    footer: PurchaseBar {
        objectName: "purchaseBar"
        visible: screenState.hasSelection
    }

    // The plans could not be loaded: why, and another try.
    component PlansError: QVCard {
        implicitHeight: errorColumn.implicitHeight + 40

        ColumnLayout {
            id: errorColumn
            anchors.fill: parent
            anchors.margins: 20
            spacing: 8

            QVIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "cloudOff"
                size: 40
                color: theme.alpha(theme.onSurface, 0.5)
            }

            QVText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Не удалось загрузить тарифы"
                textStyle: theme.text.titleSmall
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }

            QVText {
                objectName: "plansErrorText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: screenState.plansError
                textStyle: theme.text.bodySmall
                color: theme.alpha(theme.onSurface, 0.6)
                wrapMode: Text.Wrap
            }

            QVButton {
                objectName: "plansRetry"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                kind: "outlined"
                text: "Попробовать снова"
                onClicked: screenState.retryPlans()
            }
        }
    }

    // One plan: title and selection mark, badges, price, monthly price and savings.
    component PlanCard: Rectangle {
        id: planCard

        property var card: ({})
        readonly property bool selected: card.code === screenState.selectedPlanCode

        objectName: "plan-card-" + card.code
        implicitHeight: cardColumn.implicitHeight + 32
        radius: 18
        color: selected ? Qt.tint(theme.surface, theme.alpha(theme.primary, 0.07)) : theme.surface
        border.width: selected ? 2 : 1
        border.color: selected ? theme.primary : theme.alpha(theme.onSurface, 0.12)

        Accessible.role: Accessible.Button
        Accessible.name: card.title || ""
        Accessible.checkable: true
        Accessible.checked: selected
        activeFocusOnTab: true
        Keys.onSpacePressed: screenState.selectPlan(card.code)
        Keys.onReturnPressed: screenState.selectPlan(card.code)

        // The soft shadow of the selected card.
        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 4
            anchors.bottomMargin: -4
            radius: parent.radius
            color: theme.alpha(theme.primary, 0.12)
            visible: planCard.selected
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: screenState.selectPlan(planCard.card.code)
        }

        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: 16
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                QVText {
                    objectName: planCard.objectName + "-title"
                    Layout.fillWidth: true
                    text: planCard.card.title || ""
                    textStyle: theme.text.titleMedium
                    font.weight: Font.ExtraBold
                    elide: Text.ElideRight
                }

                // The selection mark fills with a check over 180 ms.
                Rectangle {
                    objectName: planCard.objectName + "-mark"
                    implicitWidth: 24
                    implicitHeight: 24
                    radius: 12
                    color: planCard.selected ? theme.primary : "transparent"
                    border.width: 2
                    border.color: planCard.selected ? theme.primary
                                                    : theme.alpha(theme.onSurface, 0.3)
                    Behavior on color { ColorAnimation { duration: 180 } }
                    Behavior on border.color { ColorAnimation { duration: 180 } }

                    QVIcon {
                        anchors.centerIn: parent
                        name: "check"
                        size: 16
                        color: theme.onPrimary
                        opacity: planCard.selected ? 1 : 0
                        scale: planCard.selected ? 1 : 0.5
                        Behavior on opacity { NumberAnimation { duration: 180 } }
                        Behavior on scale { NumberAnimation { duration: 180 } }
                    }
                }
            }

            Flow {
                Layout.fillWidth: true
                spacing: 6
                visible: planCard.card.popular === true || planCard.card.bestValue === true

                QVBadge {
                    objectName: planCard.objectName + "-popular"
                    visible: planCard.card.popular === true
                    text: "Популярный"
                }

                QVBadge {
                    objectName: planCard.objectName + "-best"
                    visible: planCard.card.bestValue === true
                    text: "Максимальная выгода"
                    filled: true
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 2
                spacing: 10

                QVText {
                    objectName: planCard.objectName + "-price"
                    text: planCard.card.price || ""
                    textStyle: theme.text.titleLarge
                    font.weight: Font.Black
                }

                QVText {
                    objectName: planCard.objectName + "-monthly"
                    Layout.fillWidth: true
                    text: planCard.card.monthly || ""
                    textStyle: theme.text.bodyMedium
                    color: theme.alpha(theme.onSurface, 0.6)
                    elide: Text.ElideRight
                }
            }

            QVText {
                objectName: planCard.objectName + "-savings"
                visible: (planCard.card.savings || "") !== ""
                text: planCard.card.savings || ""
                textStyle: theme.text.bodySmall
                font.weight: Font.Bold
                color: page.savingsGreen
            }
        }
    }

    // Fixed at the bottom: the note for a renewal and the one purchase button.
    component PurchaseBar: Rectangle {
        implicitHeight: barColumn.implicitHeight + 28
        color: theme.pageBackground

        Rectangle {
            anchors.top: parent.top
            width: parent.width
            height: 1
            color: theme.divider
        }

        ColumnLayout {
            id: barColumn
            width: Math.min(parent.width - 40, 680)
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            QVText {
                objectName: "purchaseNote"
                visible: screenState.hasSubscription
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Оставшиеся дни сохранятся и прибавятся к новому сроку."
                textStyle: theme.text.bodySmall
                color: theme.alpha(theme.onSurface, 0.65)
                wrapMode: Text.Wrap
            }

            QVButton {
                objectName: "purchaseButton"
                Layout.fillWidth: true
                text: screenState.purchaseLabel
                busy: screenState.buying
                onClicked: screenState.buySelected()
            }
        }
    }
}
