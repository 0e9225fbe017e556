import QtQuick
import QtQuick.Shapes

// A small line icon drawn from path data on a 24 × 24 grid, in one colour. Every icon of the
// client is a named glyph here; a screen never draws its own.
Item {
    id: icon

    property string name
    property real size: 24
    property color color: theme.onSurface

    implicitWidth: size
    implicitHeight: size

    // stroke: outlined parts; fill: solid parts (even-odd, so nested shapes cut holes).
    readonly property var glyphs: ({
        "telegram": {
            fill: "M12 2A10 10 0 1 0 12 22A10 10 0 1 0 12 2Z"
                  + "M5.6 11.6L16.8 7.3C17.4 7.1 17.9 7.4 17.7 8.2L15.8 17.1C15.6 17.8 15.2 17.9"
                  + " 14.7 17.6L11.8 15.5L10.4 16.8C10.2 17 10.1 17.1 9.8 17.1L10 14.1L15.4 9.2"
                  + "C15.7 9 15.4 8.8 15.1 9L8.4 13.2L5.5 12.3C4.9 12.1 4.9 11.9 5.6 11.6Z"
        },
        "mail": {
            stroke: "M4.5 5H19.5Q21 5 21 6.5V17.5Q21 19 19.5 19H4.5Q3 19 3 17.5V6.5Q3 5 4.5 5Z"
                    + "M3.6 6.4L12 12.6L20.4 6.4"
        },
        "lock": {
            stroke: "M6.5 10.5H17.5Q19 10.5 19 12V19.5Q19 21 17.5 21H6.5Q5 21 5 19.5V12"
                    + "Q5 10.5 6.5 10.5Z"
                    + "M8 10.5V7.5A4 4 0 0 1 16 7.5V10.5M12 14.8V16.8"
        },
        "eye": {
            stroke: "M2.5 12C4.8 7.6 8.2 5.5 12 5.5C15.8 5.5 19.2 7.6 21.5 12C19.2 16.4 15.8 18.5"
                    + " 12 18.5C8.2 18.5 4.8 16.4 2.5 12Z"
                    + "M9 12A3 3 0 1 0 15 12A3 3 0 1 0 9 12Z"
        },
        "eyeOff": {
            stroke: "M2.5 12C4.8 7.6 8.2 5.5 12 5.5C15.8 5.5 19.2 7.6 21.5 12C19.2 16.4 15.8 18.5"
                    + " 12 18.5C8.2 18.5 4.8 16.4 2.5 12Z"
                    + "M9 12A3 3 0 1 0 15 12A3 3 0 1 0 9 12Z"
                    + "M4 3.5L20 20.5"
        },
        "qr": {
            fill: "M3 3H10V10H3ZM4.5 4.5V8.5H8.5V4.5ZM5.5 5.5H7.5V7.5H5.5Z"
                  + "M14 3H21V10H14ZM15.5 4.5V8.5H19.5V4.5ZM16.5 5.5H18.5V7.5H16.5Z"
                  + "M3 14H10V21H3ZM4.5 15.5V19.5H8.5V15.5ZM5.5 16.5H7.5V18.5H5.5Z"
                  + "M14 14H16.5V16.5H14ZM18.5 14H21V16.5H18.5ZM16.5 16.5H18.5V18.5H16.5Z"
                  + "M14 18.5H16.5V21H14ZM18.5 18.5H21V21H18.5Z"
        },
        "chevronRight": {
            stroke: "M9 5.5L15.5 12L9 18.5"
        },
        "devices": {
            stroke: "M4 5H16Q17 5 17 6V14Q17 15 16 15H4Q3 15 3 14V6Q3 5 4 5Z"
                    + "M7.5 19H12.5M10 15V19"
                    + "M19 9H21Q22 9 22 10V18Q22 19 21 19H19Q18 19 18 18V10Q18 9 19 9Z"
        },
        "error": {
            stroke: "M12 3A9 9 0 1 0 12 21A9 9 0 1 0 12 3ZM12 7.5V13M12 16.2V16.4"
        },
        "info": {
            stroke: "M12 3A9 9 0 1 0 12 21A9 9 0 1 0 12 3ZM12 11V16.5M12 7.6V7.8"
        },
        "chevronLeft": {
            stroke: "M15 5.5L8.5 12L15 18.5"
        },
        "check": {
            stroke: "M5 12.5L10 17.5L19 7"
        },
        "close": {
            stroke: "M6 6L18 18M18 6L6 18"
        },
        "refresh": {
            stroke: "M19.5 12A7.5 7.5 0 1 1 16.9 6.3M17.4 2.8L17.2 6.6L13.4 6.4"
        },
        "sun": {
            stroke: "M12 8A4 4 0 1 0 12 16A4 4 0 1 0 12 8Z"
                    + "M12 2.5V4.5M12 19.5V21.5M2.5 12H4.5M19.5 12H21.5M5.3 5.3L6.7 6.7"
                    + "M17.3 17.3L18.7 18.7M5.3 18.7L6.7 17.3M17.3 6.7L18.7 5.3"
        },
        "moon": {
            stroke: "M20 14.5A8 8 0 1 1 9.5 4A6.5 6.5 0 0 0 20 14.5Z"
        },
        "brightnessAuto": {
            stroke: "M12 3A9 9 0 1 0 12 21A9 9 0 1 0 12 3ZM8.8 16L12 7.8L15.2 16M9.9 13.3H14.1"
        },
        // A shield with a person in front of a gear-like badge.
        "adminShield": {
            fill: "M17 11c.34 0 .67.04 1 .09V6.27L10.5 3 3 6.27v4.91c0 4.54 3.2 8.79 7.5 9.82"
                  + ".55-.13 1.08-.32 1.6-.55-.69-.98-1.1-2.17-1.1-3.45 0-3.31 2.69-6 6-6z"
                  + "M17 13c-2.21 0-4 1.79-4 4s1.79 4 4 4 4-1.79 4-4-1.79-4-4-4zm0 1.38c.62 0"
                  + " 1.12.51 1.12 1.12s-.51 1.12-1.12 1.12-1.12-.51-1.12-1.12.5-1.12 1.12-1.12z"
                  + "m0 5.37c-.93 0-1.74-.46-2.24-1.17.05-.72 1.51-1.08 2.24-1.08s2.19.36 2.24"
                  + " 1.08c-.5.71-1.31 1.17-2.24 1.17z"
        },
        "security": {
            fill: "M12 1L3 5v6c0 5.55 3.84 10.74 9 12 5.16-1.26 9-6.45 9-12V5l-9-4z"
                  + "m0 10.99h7c-.53 4.12-3.28 7.79-7 8.94V12H5V6.3l7-3.11v8.8z"
        }
    })

    readonly property var glyph: glyphs[name] || ({})
    readonly property real unit: size / 24

    Shape {
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        layer.smooth: true

        ShapePath {
            scale: Qt.size(icon.unit, icon.unit)
            strokeColor: icon.glyph.stroke ? icon.color : "transparent"
            strokeWidth: 1.8 * icon.unit
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.glyph.stroke || "" }
        }

        ShapePath {
            scale: Qt.size(icon.unit, icon.unit)
            strokeColor: "transparent"
            strokeWidth: 0
            fillColor: icon.glyph.fill ? icon.color : "transparent"
            fillRule: ShapePath.OddEvenFill
            PathSvg { path: icon.glyph.fill || "" }
        }
    }
}
