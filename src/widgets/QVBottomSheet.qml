import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A modal bottom sheet: it slides up from the bottom edge, its content is at most 560 wide and
// scrolls when it is taller than the window. A tap outside it, a downward drag of its handle
// and Escape close it.
//
// A screen's view declares its sheets (in QVPage.sheets) and the screen's state asks for one
// by name through the UiHost (showSheet), so tests can replace it; show() receives that
// request, whose data the content reads from requestData. Buttons in the sheet call
// finish(actionId), which answers the request and closes the sheet; any other close answers
// empty.
//
// Parts by objectName: objectName + "Handle".
Popup {
    id: sheet

    property string sheetName
    // The PendingSheet being shown, or null when opened directly with open().
    property QtObject request: null
    readonly property var requestData: request ? request.data : ({})
    property real maxContentWidth: 560
    // How far the sheet is dragged down; past a third of its height a release closes it.
    property real dragOffset: 0
    default property alias content: body.data

    signal finished(string actionId)

    function show(pending) {
        request = pending
        open()
        return true
    }

    function finish(actionId) {
        if (request && !request.answered)
            request.answer(actionId)
        finished(actionId)
        close()
    }

    parent: Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? Math.min(parent.width, maxContentWidth + leftPadding + rightPadding) : 400
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height + dragOffset : 0
    height: parent ? Math.min(implicitHeight, parent.height * 0.9) : implicitHeight
    leftPadding: 20
    rightPadding: 20
    topPadding: 0
    bottomPadding: 20

    onClosed: {
        if (request && !request.answered)
            request.answer("")
        request = null
        dragOffset = 0
    }

    Connections {
        target: sheet.request
        // Answered elsewhere (its owner went away): nothing left to show.
        function onAnsweredChanged() {
            if (sheet.visible)
                sheet.close()
        }
    }

    enter: Transition {
        NumberAnimation { property: "dragOffset"; from: sheet.height; to: 0; duration: 200
                          easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
    }

    Overlay.modal: Rectangle {
        color: theme.alpha("black", theme.dark ? 0.6 : 0.45)
    }

    background: Rectangle {
        radius: 28
        color: theme.dark ? theme.surfaceContainerHighest : "white"
        // Only the top corners are round: the bottom ones lie below the window's edge.
        anchors.fill: parent
        anchors.bottomMargin: -radius
    }

    contentItem: ColumnLayout {
        spacing: 0

        Item {
            objectName: sheet.objectName !== "" ? sheet.objectName + "Handle" : ""
            Layout.fillWidth: true
            implicitHeight: 28

            Rectangle {
                anchors.centerIn: parent
                width: 40
                height: 4
                radius: 2
                color: theme.alpha(theme.onSurface, 0.25)
            }

            MouseArea {
                property real pressY: 0

                anchors.fill: parent
                cursorShape: Qt.SizeVerCursor
                onPressed: (mouse) => pressY = mapToItem(null, mouse.x, mouse.y).y
                onPositionChanged: (mouse) => {
                    sheet.dragOffset = Math.max(0, mapToItem(null, mouse.x, mouse.y).y - pressY)
                }
                onReleased: {
                    if (sheet.dragOffset > sheet.height / 3)
                        sheet.close()
                    else
                        sheet.dragOffset = 0
                }
            }
        }

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: body.implicitHeight
            contentWidth: width
            contentHeight: body.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            ColumnLayout {
                id: body
                width: parent.width
                spacing: 0
            }
        }
    }
}
