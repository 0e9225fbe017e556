import QtQuick
import QtQuick.Controls

// The title bar of a screen: the page background, a centred bold title (or any centred item
// put inside it), and a back arrow when back is set.
ToolBar {
    id: bar

    property string title
    property bool back: false
    default property alias content: centre.data

    signal backTapped()

    implicitHeight: 56
    background: Rectangle {
        color: theme.appBarBackground
    }

    ToolButton {
        objectName: bar.objectName !== "" ? bar.objectName + "Back" : "appBarBack"
        visible: bar.back
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        // The style stretches the content item to the button's height; the arrow keeps its
        // square and sits in the middle.
        contentItem: Item {
            implicitWidth: 24
            implicitHeight: 24

            QVIcon {
                anchors.centerIn: parent
                name: "chevronLeft"
                size: 24
                color: theme.appBarForeground
            }
        }
        onClicked: bar.backTapped()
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
