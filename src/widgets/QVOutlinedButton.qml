import QtQuick

// A second action: primary-coloured outline. See QVButton.
QVButton {
    kind: "outlined"
}
