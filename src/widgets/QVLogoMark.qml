import QtQuick

// The shipped logo picture; the drawn brand mark replaces it where the screens need animation.
Image {
    source: "qrc:/qt/qml/Qvarn/assets/logo/qvarn-logo.png"
    fillMode: Image.PreserveAspectFit
    smooth: true
    mipmap: true
}
