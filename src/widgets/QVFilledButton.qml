import QtQuick

// The main action: filled with the primary colour. See QVButton.
QVButton {
    kind: "filled"
}
