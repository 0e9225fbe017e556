import QtQuick

// A flat card: surface colour, rounded corners of 20, no shadow.
Rectangle {
    color: theme.surface
    radius: theme.cardRadius
}
