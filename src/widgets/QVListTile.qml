import QtQuick
import QtQuick.Layouts

// One row of a list or a card of its own: a leading icon (optionally on a tinted tile) or any
// leading item, a title cut with an ellipsis, an optional subtitle, and a trailing chevron, item
// or nothing. Tappable when tappable is set (clicked()); Enter, Return and Space tap it when it
// has keyboard focus.
//
// Parts by objectName: objectName + "Title", "Subtitle", "Tap".
Rectangle {
    id: tile

    property string iconName
    property color iconColor: theme.primary
    // The icon sits on a square tile tinted with iconColor.
    property bool iconTile: false
    property Component leading: null
    property string title
    property string subtitle
    property font titleStyle: theme.text.titleSmall
    property int titleWeight: Font.Bold
    property font subtitleStyle: theme.text.bodySmall
    property color subtitleColor: theme.alpha(theme.onSurface, 0.6)
    property real subtitleLetterSpacing: 0
    property int subtitleLines: 2
    property Component trailing: null
    property bool chevron: false
    property bool tappable: false
    // Drawn as a card (surface colour, rounded); otherwise transparent, for rows inside a card.
    property bool card: true
    property real horizontalPadding: 16
    property real verticalPadding: 12

    signal clicked()

    implicitHeight: Math.max(56, row.implicitHeight + 2 * verticalPadding)
    radius: card ? theme.cardRadius : 0
    color: card ? theme.surface : "transparent"
    activeFocusOnTab: tappable
    border.width: activeFocus ? 2 : 0
    border.color: theme.primary

    Keys.onReturnPressed: if (tile.tappable) tile.clicked()
    Keys.onEnterPressed: if (tile.tappable) tile.clicked()
    Keys.onSpacePressed: if (tile.tappable) tile.clicked()

    Rectangle {
        anchors.fill: parent
        radius: tile.radius
        color: theme.alpha(theme.onSurface, tapArea.pressed ? 0.06 : 0)
    }

    MouseArea {
        id: tapArea
        objectName: tile.objectName !== "" ? tile.objectName + "Tap" : ""
        anchors.fill: parent
        enabled: tile.tappable
        cursorShape: tile.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: tile.clicked()
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: tile.horizontalPadding
        anchors.rightMargin: tile.horizontalPadding
        spacing: 12

        Rectangle {
            visible: tile.iconName !== "" && tile.leading === null
            implicitWidth: tile.iconTile ? 40 : 22
            implicitHeight: implicitWidth
            radius: 12
            color: tile.iconTile ? theme.alpha(tile.iconColor, 0.12) : "transparent"

            QVIcon {
                anchors.centerIn: parent
                name: tile.iconName
                size: 22
                color: tile.iconColor
            }
        }

        Loader {
            active: tile.leading !== null
            visible: active
            sourceComponent: tile.leading
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            QVText {
                objectName: tile.objectName !== "" ? tile.objectName + "Title" : ""
                Layout.fillWidth: true
                text: tile.title
                textStyle: tile.titleStyle
                font.weight: tile.titleWeight
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            QVText {
                objectName: tile.objectName !== "" ? tile.objectName + "Subtitle" : ""
                Layout.fillWidth: true
                visible: tile.subtitle !== ""
                text: tile.subtitle
                textStyle: tile.subtitleStyle
                font.letterSpacing: tile.subtitleLetterSpacing
                color: tile.subtitleColor
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: tile.subtitleLines
            }
        }

        Loader {
            active: tile.trailing !== null
            visible: active
            sourceComponent: tile.trailing
        }

        QVIcon {
            visible: tile.chevron && tile.trailing === null
            name: "chevronRight"
            size: 20
            color: theme.alpha(theme.onSurface, 0.5)
        }
    }
}
