pragma ComponentBehavior: Bound
import QtQuick
import Quillfen

// The small indeterminate progress indicator: twelve accent spokes fading round the circle,
// turning once a second. It turns only while `running` and shown, so a hidden spinner draws no
// frames; under reduce motion it stands still (the spokes alone say "busy").
Item {
    id: spinner
    property bool running: true
    property color color: Style.defaultMint

    implicitWidth: 16
    implicitHeight: 16
    visible: running
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Busy"

    Item {
        id: wheel
        anchors.centerIn: parent
        width: Math.min(spinner.width, spinner.height)
        height: width
        Repeater {
            model: 12
            Rectangle {
                id: spoke
                required property int index
                x: (wheel.width - width) / 2
                y: 0
                width: Math.max(2, wheel.width / 8)
                height: wheel.height * 0.3
                radius: width / 2
                color: spinner.color
                opacity: 1 - spoke.index * 0.07
                transformOrigin: Item.Bottom
                // Rotated about the wheel's centre, counter-clockwise so the brightest spoke leads.
                transform: Rotation {
                    origin.x: spoke.width / 2
                    origin.y: wheel.height / 2
                    angle: -spoke.index * 30
                }
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.running && spinner.visible && !Motion.reduceMotion
        }
    }
}
