import QtQuick
import QtQuick.Controls

// The title bar of a screen: the page background, a centred bold title (or any centred item
// put inside it), a back arrow when back is set or else what `leading` holds, and the screen's
// actions (icon buttons, usually) at the right end.
ToolBar {
    id: bar

    property string title
    property bool back: false
    // Over the screen's own background instead of the bar's.
    property bool transparent: false
    default property alias content: centre.data
    property alias leading: leadingSlot.data
    property alias actions: actionRow.data

    signal backTapped()

    implicitHeight: 56
    background: Rectangle {
        color: bar.transparent ? "transparent" : theme.appBarBackground
    }

    QVIconButton {
        objectName: bar.objectName !== "" ? bar.objectName + "Back" : "appBarBack"
        visible: bar.back
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        iconName: "chevronLeft"
        iconColor: theme.appBarForeground
        tooltip: "Назад"
        onClicked: bar.backTapped()
    }

    Item {
        id: leadingSlot
        visible: !bar.back
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        width: childrenRect.width
        height: childrenRect.height
    }

    Row {
        id: actionRow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0
    }

    Item {
        id: centre
        anchors.centerIn: parent
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        width: childrenRect.width
        height: childrenRect.height

        QVText {
            objectName: bar.objectName !== "" ? bar.objectName + "Title" : "appBarTitle"
            visible: bar.title !== ""
            text: bar.title
            textStyle: theme.text.appBarTitle
            color: theme.appBarForeground
        }
    }
}
