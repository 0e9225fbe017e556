import QtQuick
import QtQuick.Layouts
import Qvarn

// A strip at the top of the home screen while an optional or recommended update waits. Takes
// no space otherwise; closing it hides it for this release, also after a restart.
Rectangle {
    id: banner
    objectName: "optionalUpdateBanner"

    visible: updateState.bannerShown
    implicitHeight: visible ? content.implicitHeight + 20 : 0
    radius: 16
    color: theme.alpha(theme.primary, 0.08)
    border.width: 1
    border.color: theme.alpha(theme.primary, 0.35)

    UpdateViewState {
        id: updateState
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 6
        spacing: 10

        QVIcon {
            name: "upgrade"
            size: 22
            color: theme.primary
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            QVText {
                objectName: "bannerTitle"
                Layout.fillWidth: true
                text: updateState.bannerTitle
                textStyle: theme.text.titleSmall
                font.weight: Font.Bold
                elide: Text.ElideRight
            }

            QVText {
                objectName: "bannerSubtitle"
                Layout.fillWidth: true
                text: updateState.bannerSubtitle
                textStyle: theme.text.bodySmall
                color: theme.alpha(theme.onSurface, 0.7)
                wrapMode: Text.Wrap
            }
        }

        QVTextButton {
            objectName: "bannerDownload"
            text: "Скачать"
            enabled: updateState.canDownload
            onClicked: updateState.download()
        }

        QVIconButton {
            objectName: "bannerClose"
            iconName: "close"
            iconSize: 18
            iconColor: theme.alpha(theme.onSurface, 0.7)
            tooltip: "Не показывать для этой версии"
            onClicked: updateState.dismiss()
        }
    }
}
