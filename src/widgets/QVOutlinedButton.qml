import QtQuick
import QtQuick.Controls

Button {
    id: control
    font.family: theme.fontFamily
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    leftPadding: 24
    rightPadding: 24
    topPadding: 14
    bottomPadding: 14

    contentItem: Text {
        text: control.text
        font: control.font
        color: theme.primary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitHeight: 48
        radius: theme.buttonRadius
        color: control.down ? Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 0.08)
                            : "transparent"
        border.color: theme.primary
        border.width: 1.5
        opacity: control.enabled ? 1.0 : 0.4
    }
}
