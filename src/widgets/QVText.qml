import QtQuick
import QtQuick.Controls

// Text in one of the theme's named styles (theme.text.*), in the on-surface colour unless told
// otherwise. Change only what a design asks for: font.weight, font.letterSpacing, color.
// Plain text always, unless a screen sets textFormat on purpose: backend and user text must never
// turn into markup, where an <img> would make the window fetch it outside any tunnel.
Label {
    textFormat: Text.PlainText
    property font textStyle: theme.text.bodyMedium

    color: theme.onSurface
    font.family: textStyle.family
    font.pixelSize: textStyle.pixelSize
    font.weight: textStyle.weight
    font.letterSpacing: textStyle.letterSpacing
}
