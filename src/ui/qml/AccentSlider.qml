pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// The standard horizontal slider in the window's tint: a faint 4-point track filled with the
// accent up to the value, and a white knob (accent ring while it has keyboard focus).
Slider {
    id: control
    property color accent: Style.defaultMint

    padding: 6
    implicitWidth: 200
    implicitHeight: 16 + topPadding + bottomPadding
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Slider

    background: Item {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        width: control.availableWidth
        height: 4
        Rectangle {
            anchors.fill: parent
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.16)
        }
        Rectangle {
            objectName: "sliderFill"
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: control.accent
        }
    }
    handle: Rectangle {
        objectName: "sliderKnob"
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        width: 16
        height: 16
        radius: 8
        color: control.pressed ? Qt.rgba(0.86, 0.87, 0.9, 1) : "white"
        border.width: control.visualFocus ? 2 : 0
        border.color: control.accent
    }
}
