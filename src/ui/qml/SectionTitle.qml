import QtQuick
import Quillfen

// A sidebar section heading: rounded face, 10 bold, letter spacing 1.3, secondary colour.
Text {
    font.family: Style.roundedFamily
    font.pixelSize: 10
    font.bold: true
    font.letterSpacing: 1.3
    color: Style.secondaryText
}
