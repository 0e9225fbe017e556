import QtQuick

// A quiet action: primary-coloured label only. See QVButton.
QVButton {
    kind: "text"
}
