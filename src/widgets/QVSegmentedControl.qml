import QtQuick
import QtQuick.Layouts

// Equal segments side by side in one tinted box (the login tabs, the theme and transport pills).
// The segment whose value equals currentValue is filled with the primary colour. A tap on an
// available segment (also the selected one) emits selected(value); a tap on a locked one emits
// lockedTapped(value). Each segment has Tab focus; Enter, Return and Space tap it.
//
// model: a list of { value, label, iconName (optional), objectName (optional), locked (optional) }.
Rectangle {
    id: control

    property var model: []
    property var currentValue
    property int animationMs: 160

    signal selected(var value)
    signal lockedTapped(var value)

    implicitHeight: segments.implicitHeight + 8
    radius: 12
    color: theme.alpha(theme.onSurface, 0.05)

    RowLayout {
        id: segments
        anchors.fill: parent
        anchors.margins: 4
        spacing: 0

        Repeater {
            model: control.model

            delegate: Rectangle {
                id: segment

                required property var modelData
                readonly property bool locked: modelData.locked === true
                readonly property bool current: !locked && modelData.value === control.currentValue
                readonly property color ink: current ? "white"
                                           : theme.alpha(theme.onSurface, locked ? 0.35 : 0.7)

                function tap() {
                    if (segment.locked)
                        control.lockedTapped(segment.modelData.value)
                    else
                        control.selected(segment.modelData.value)
                }

                objectName: modelData.objectName || ""
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: content.implicitHeight + 20
                radius: 10
                color: current ? theme.primary : theme.alpha(theme.primary, 0)
                border.width: activeFocus ? 2 : 0
                border.color: current ? theme.onPrimary : theme.primary
                activeFocusOnTab: true
                Behavior on color { ColorAnimation { duration: control.animationMs } }

                Keys.onReturnPressed: segment.tap()
                Keys.onEnterPressed: segment.tap()
                Keys.onSpacePressed: segment.tap()

                Row {
                    id: content
                    anchors.centerIn: parent
                    spacing: 6

                    QVIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: segment.locked || (segment.modelData.iconName || "") !== ""
                        name: segment.locked ? "lock" : (segment.modelData.iconName || "")
                        size: segment.locked ? 14 : 18
                        color: segment.ink
                        Behavior on color { ColorAnimation { duration: control.animationMs } }
                    }

                    QVText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: segment.modelData.label
                        textStyle: theme.text.labelLarge
                        color: segment.ink
                        Behavior on color { ColorAnimation { duration: control.animationMs } }
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: segment.tap()
                }
            }
        }
    }
}
