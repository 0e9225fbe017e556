import QtQuick
import QtQuick.Controls

// The base of every screen: the route it was opened with and the page background.
Page {
    property string location
    property string routePath
    property var plan: null

    background: Rectangle {
        color: theme.pageBackground
    }
}
