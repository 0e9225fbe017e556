import QtQuick
import QtQuick.Controls
import Qvarn
import QtQuick.Controls.Material

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Qvarn"
    width: 440
    height: 780
    minimumWidth: 380
    minimumHeight: 640
    visible: true
    color: theme.pageBackground
    font.family: theme.fontFamily

    Material.theme: theme.dark ? Material.Dark : Material.Light
    Material.primary: theme.primary
    Material.accent: theme.primary
    Material.background: theme.pageBackground
    Material.foreground: theme.onSurface

    // Screens that exist so far; every other route shows the placeholder page.
    readonly property var screenFiles: ({
        "RouteErrorScreen": "screens/placeholder/RouteErrorScreen.qml",
        "LoginScreen": "screens/login/LoginScreen.qml",
        "SplashScreen": "screens/splash/SplashScreen.qml"
    })

    function screenUrl(screen) {
        const file = screenFiles[screen] || "screens/placeholder/PlaceholderScreen.qml"
        return "qrc:/qt/qml/Qvarn/" + file
    }

    function show(operation, location) {
        if (operation === "pop") {
            stack.pop()
            return
        }
        const match = app.resolve(location)
        const properties = { "location": location, "routePath": match.path, "plan": match.plan }
        if (operation === "push")
            stack.push(screenUrl(match.screen), properties)
        else
            stack.replace(null, screenUrl(match.screen), properties)
    }

    StackView {
        id: stack
        objectName: "screenStack"
        anchors.fill: parent
        Component.onCompleted: window.show("go", app.router.currentLocation)
    }

    Connections {
        target: app.router
        function onNavigated(operation, location) { window.show(operation, location) }
    }

    SnackBar {
        id: snack
        objectName: "snackBar"
    }

    Connections {
        target: app.uiHost
        function onSnackRequested(text) { snack.show(text) }
    }

    Component {
        id: dialogComponent
        QVDialog {}
    }

    Connections {
        target: app.uiHost
        function onDialogRequested(dialog) {
            dialogComponent.createObject(window.contentItem, { "request": dialog }).open()
        }
    }
}
