import QtQuick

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
        "power": {
            stroke: "M12 3V11.5M7.2 6.2A7.5 7.5 0 1 0 16.8 6.2"
        },
        "bolt": {
            fill: "M13.5 2L5 13.5H11L10 22L19 10H13Z"
        },
        "settings": {
            stroke: "M12 8.8A3.2 3.2 0 1 0 12 15.2A3.2 3.2 0 1 0 12 8.8Z"
                    + "M10.3 3H13.7L14.2 5.5L16.3 6.7L18.7 5.9L20.4 8.8L18.5 10.5V13.5L20.4 15.2"
                    + "L18.7 18.1L16.3 17.3L14.2 18.5L13.7 21H10.3L9.8 18.5L7.7 17.3L5.3 18.1"
                    + "L3.6 15.2L5.5 13.5V10.5L3.6 8.8L5.3 5.9L7.7 6.7L9.8 5.5Z"
        },
        "premium": {
            stroke: "M12 2.8L14.5 5L17.8 4.9L18.6 8.1L21.2 10.2L19.8 13.2L20.3 16.5L17.1 17.4"
                    + "L15.3 20.2L12 19.2L8.7 20.2L6.9 17.4L3.7 16.5L4.2 13.2L2.8 10.2L5.4 8.1"
                    + "L6.2 4.9L9.5 5Z"
                    + "M8.6 11.8L11 14.2L15.6 9.6"
        },
        "systemUpdate": {
            stroke: "M7.5 2.5H16.5Q18 2.5 18 4V20Q18 21.5 16.5 21.5H7.5Q6 21.5 6 20V4Q6 2.5 7.5 2.5Z"
                    + "M12 7V15M8.8 11.8L12 15L15.2 11.8M9.5 18.5H14.5"
        },
        "trendingDown": {
            stroke: "M3 7L9.5 13.5L13.5 9.5L21 17M15.5 17H21V11.5"
        },
        "upgrade": {
            stroke: "M12 20V6M6.5 11.5L12 6L17.5 11.5M6 3.5H18"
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
        "plus": {
            stroke: "M12 5V19M5 12H19"
        },
        "globe": {
            stroke: "M12 3A9 9 0 1 0 12 21A9 9 0 1 0 12 3ZM3 12H21"
                    + "M12 3C9.6 5.5 8.5 8.6 8.5 12C8.5 15.4 9.6 18.5 12 21"
                    + "C14.4 18.5 15.5 15.4 15.5 12C15.5 8.6 14.4 5.5 12 3Z"
        },
        "android": {
            stroke: "M3.5 16.5A8.5 8.5 0 0 1 20.5 16.5ZM7.75 9.15L6.2 6.5M16.25 9.15L17.8 6.5",
            fill: "M8.8 12A1.1 1.1 0 1 0 8.8 14.2A1.1 1.1 0 1 0 8.8 12Z"
                  + "M15.2 12A1.1 1.1 0 1 0 15.2 14.2A1.1 1.1 0 1 0 15.2 12Z"
        },
        "supportAgent": {
            stroke: "M4.5 14V11.5A7.5 7.5 0 0 1 19.5 11.5V14"
                    + "M4.5 13H7V18.5H6Q4.5 18.5 4.5 17Z"
                    + "M19.5 13H17V18.5H18Q19.5 18.5 19.5 17Z"
                    + "M18.5 18.5Q18.5 21 15 21H12.5"
        },
        "openInNew": {
            stroke: "M14 4H20V10M20 4L11 13M18 14V18.5Q18 20 16.5 20H5.5Q4 20 4 18.5V7.5"
                    + "Q4 6 5.5 6H10"
        },
        "chevronDown": {
            stroke: "M5.5 9L12 15.5L18.5 9"
        },
        "refresh": {
            stroke: "M19.5 12A7.5 7.5 0 1 1 16.9 6.3M17.4 2.8L17.2 6.6L13.4 6.4"
        },
        "checkCircle": {
            fill: "M12 2A10 10 0 1 0 12 22A10 10 0 1 0 12 2Z"
                  + "M10.4 16.6L6 12.2L7.4 10.8L10.4 13.8L16.6 7.6L18 9Z"
        },
        "radio": {
            stroke: "M12 3A9 9 0 1 0 12 21A9 9 0 1 0 12 3Z"
        },
        "logout": {
            stroke: "M14 4H6.5Q5 4 5 5.5V18.5Q5 20 6.5 20H14M10 12H21M17.5 8.5L21 12L17.5 15.5"
        },
        "gift": {
            stroke: "M4 8.5H20V12H4ZM5.5 12V20H18.5V12M12 8.5V20"
                    + "M12 8.5C10.5 4.5 6.5 4.5 7 7C7.3 8.3 9.5 8.5 12 8.5"
                    + "C13.5 4.5 17.5 4.5 17 7C16.7 8.3 14.5 8.5 12 8.5Z"
        },
        "route": {
            stroke: "M6 5A2 2 0 1 0 6 9A2 2 0 1 0 6 5ZM18 15A2 2 0 1 0 18 19A2 2 0 1 0 18 15Z"
                    + "M8 7H15.5A3 3 0 0 1 15.5 13H8.5A3 3 0 0 0 8.5 19H16"
        },
        "swap": {
            stroke: "M4 8H19M15.5 4.5L19 8L15.5 11.5M20 16H5M8.5 12.5L5 16L8.5 19.5"
        },
        "phone": {
            stroke: "M8 2.5H16Q17.5 2.5 17.5 4V20Q17.5 21.5 16 21.5H8Q6.5 21.5 6.5 20V4"
                    + "Q6.5 2.5 8 2.5ZM10.5 18.5H13.5"
        },
        "laptopWindows": {
            stroke: "M5 5H19Q20 5 20 6V15H4V6Q4 5 5 5ZM2 18.5H22"
                    + "M8.5 8.3L11.6 7.9V10H8.5ZM12.4 7.8L15.5 7.4V10H12.4Z"
                    + "M8.5 10.8H11.6V12.9L8.5 12.5ZM12.4 10.8H15.5V13.4L12.4 13Z"
        },
        "laptopMac": {
            stroke: "M5 5H19Q20 5 20 6V15H4V6Q4 5 5 5ZM2 18.5H22"
                    + "M12.2 9.2C13.8 8 15 9.3 14.6 10.8C14.3 12.1 13.4 13 12.2 12.4"
                    + "C11 13 9.8 11.8 9.8 10.6C9.8 9.2 11 8.4 12.2 9.2ZM12.2 9.2Q12.4 7.8 13.6 7.4"
        },
        "computer": {
            stroke: "M4 4H20Q21 4 21 5V15Q21 16 20 16H4Q3 16 3 15V5Q3 4 4 4Z"
                    + "M9 20H15M12 16V20"
        },
        "delete": {
            stroke: "M4.5 6.5H19.5M9.5 6.5V4.5H14.5V6.5M6.5 6.5L7.5 20H16.5L17.5 6.5"
                    + "M10 10V16.5M14 10V16.5"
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
        "shieldQuestion": {
            stroke: "M12 2.8L4.8 5.7V11C4.8 15.6 7.8 19.6 12 21.2C16.2 19.6 19.2 15.6 19.2 11V5.7Z"
                    + "M9.8 9.5A2.3 2.3 0 1 1 13.2 11.5C12.5 11.9 12 12.4 12 13.4M12 16.3V16.5"
        },
        "warning": {
            stroke: "M10.7 4.2Q12 2.2 13.3 4.2L21.2 18Q22.2 20 20 20H4Q1.8 20 2.8 18Z"
                    + "M12 9V13.5M12 16.6V16.8"
        },
        "helpCircle": {
            stroke: "M12 3A9 9 0 1 0 12 21A9 9 0 1 0 12 3Z"
                    + "M9.6 9.4A2.4 2.4 0 1 1 13.4 11.4C12.6 11.9 12 12.5 12 13.6M12 16.6V16.8"
        },
        "cloudOff": {
            stroke: "M7 18.5H17.5A4 4 0 0 0 19.2 10.9A6 6 0 0 0 9.3 7.2"
                    + "M6.5 9.6A4.5 4.5 0 0 0 7 18.5"
                    + "M3.5 3.5L20.5 20.5"
        },
        "copy": {
            stroke: "M9.5 8.5H18Q19.5 8.5 19.5 10V19Q19.5 20.5 18 20.5H9.5Q8 20.5 8 19V10"
                    + "Q8 8.5 9.5 8.5Z"
                    + "M5 15.5H4.8Q4.5 15.5 4.5 14.5V5Q4.5 3.5 6 3.5H14.5Q15.5 3.5 15.5 4.8V5"
        },
        "security": {
            fill: "M12 1L3 5v6c0 5.55 3.84 10.74 9 12 5.16-1.26 9-6.45 9-12V5l-9-4z"
                  + "m0 10.99h7c-.53 4.12-3.28 7.79-7 8.94V12H5V6.3l7-3.11v8.8z"
        }
    })

    readonly property var glyph: glyphs[name] || ({})
    readonly property real unit: size / 24

    // Painted on a canvas rather than with Shape: a Shape inside a popup that is closed and
    // opened again (a bottom sheet) can crash the software scene graph of Qt 6.4.
    Canvas {
        id: canvas
        anchors.fill: parent
        antialiasing: true

        onPaint: {
            const context = getContext("2d")
            context.reset()
            context.scale(icon.unit, icon.unit)
            context.lineCap = "round"
            context.lineJoin = "round"
            if (icon.glyph.stroke) {
                context.strokeStyle = icon.color
                context.lineWidth = 1.8
                context.path = icon.glyph.stroke
                context.stroke()
            }
            if (icon.glyph.fill) {
                context.fillStyle = icon.color
                context.fillRule = Qt.OddEvenFill
                context.path = icon.glyph.fill
                context.fill()
            }
        }
    }

    onColorChanged: canvas.requestPaint()
    onGlyphChanged: canvas.requestPaint()
    onSizeChanged: canvas.requestPaint()
}
