import QtQuick
import Quillfen

// The keyboard-focus ring: a 2-point accent line 3 points outside the control's shape. Fill the
// control with it and give the control's own corner radius.
Rectangle {
    property bool shown: false
    property color ringColor: Style.defaultMint
    property real shapeRadius: 12
    anchors.margins: -3
    visible: shown
    color: "transparent"
    border.width: 2
    border.color: ringColor
    radius: shapeRadius + 3
    antialiasing: true
}
