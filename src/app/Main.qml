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
    font: theme.text.bodyMedium

    Material.theme: theme.dark ? Material.Dark : Material.Light
    Material.primary: theme.primary
    Material.accent: theme.primary
    Material.background: theme.pageBackground
    Material.foreground: theme.onSurface

    readonly property string routeErrorView: "qrc:/qt/qml/Qvarn/screens/placeholder/RouteErrorScreen.qml"

    function show(operation, location) {
        if (operation === "pop") {
            stack.pop()
            return
        }
        const match = App.resolve(location)
        present(operation, match.view,
                { "location": location, "routePath": match.path, "plan": match.plan })
    }

    // Shows a route's view. A view that cannot be loaded or created shows the route-error page
    // with the reason instead, and the reason goes to the log.
    function present(operation, view, properties) {
        const component = Qt.createComponent(view)
        let reason = component.status === Component.Ready ? ""
                   : (component.errorString().trim() || "the view did not load")
        if (reason === "" && !place(operation, component, properties))
            reason = "the view could not be created"
        if (reason === "")
            return
        App.reportViewFailure(properties.location, view, reason)
        const errorProperties = Object.assign({}, properties, { "reason": reason })
        place(operation, Qt.createComponent(routeErrorView), errorProperties)
    }

    function place(operation, component, properties) {
        return operation === "push" ? stack.push(component, properties)
                                    : stack.replace(null, component, properties)
    }

    StackView {
        id: stack
        objectName: "screenStack"
        anchors.fill: parent
        Component.onCompleted: window.show("go", App.router.currentLocation)
    }

    Connections {
        target: App.router
        function onNavigated(operation, location) { window.show(operation, location) }
    }

    SnackBar {
        id: snack
        objectName: "snackBar"
    }

    Connections {
        target: App.uiHost
        function onSnackRequested(text) { snack.show(text) }
    }

    Component {
        id: dialogComponent
        QVDialog {}
    }

    Connections {
        target: App.uiHost
        function onDialogRequested(dialog) {
            dialogComponent.createObject(window.contentItem, { "request": dialog }).open()
        }
        // The sheet's content belongs to the screen shown; without such a sheet the request
        // is answered empty at once.
        function onSheetRequested(sheet) {
            const screen = stack.currentItem
            if (!screen || !screen.showSheet || !screen.showSheet(sheet))
                sheet.answer("")
        }
    }
}
