pragma ComponentBehavior: Bound
import QtQuick
import Quillfen

// Four accent capsules bouncing while the preview plays; nothing when it does not. The heights
// follow |sin(t·8 + i·1.7)|·8 + 4 on a timeline of at most 15 frames a second; with reduce
// motion the timeline stops and every bar is 7 high.
Item {
    id: meter
    property color mint: Style.defaultMint
    property bool playing: false
    property bool reduceMotion: Motion.reduceMotion
    property real t: Date.now() / 1000

    implicitWidth: playing ? bars.implicitWidth : 0
    implicitHeight: 13
    visible: playing
    Accessible.role: Accessible.Indicator
    Accessible.name: "Playing"

    function barHeight(i) {
        return reduceMotion ? 7 : Math.abs(Math.sin(t * 8 + i * 1.7)) * 8 + 4
    }

    Timer {
        interval: Math.ceil(1000 / 15)
        repeat: true
        running: meter.playing && !meter.reduceMotion && meter.visible
        onTriggered: meter.t = Date.now() / 1000
    }
    Row {
        id: bars
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Repeater {
            model: 4
            Rectangle {
                required property int index
                anchors.verticalCenter: parent.verticalCenter
                width: 2
                radius: 1
                height: meter.barHeight(index)
                color: meter.mint
            }
        }
    }
}
