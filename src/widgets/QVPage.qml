import QtQuick
import QtQuick.Controls

// The base of every screen: the route it was opened with, the page background and the bottom
// sheets the screen can show.
Page {
    property string location
    property string routePath
    property var plan: null
    // The sheets a request through the UiHost can open, found by sheetName.
    property list<QVBottomSheet> sheets

    // Opens the sheet the request names with it; false when this screen has none of that name.
    function showSheet(request) {
        for (let i = 0; i < sheets.length; ++i) {
            if (sheets[i].sheetName === request.name)
                return sheets[i].show(request)
        }
        return false
    }

    background: Rectangle {
        color: theme.pageBackground
    }
}
