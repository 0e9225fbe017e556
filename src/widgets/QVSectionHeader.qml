import QtQuick

// The heading of a section of a screen: bold, slightly indented.
QVText {
    textStyle: theme.text.titleSmall
    font.weight: Font.Bold
    leftPadding: 4
    topPadding: 8
    bottomPadding: 8
    elide: Text.ElideRight
}
