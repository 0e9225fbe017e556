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
        color: theme.onPrimary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitHeight: 48
        radius: theme.buttonRadius
        color: theme.primary
        opacity: control.enabled ? (control.down ? 0.85 : 1.0) : 0.4
    }
}
