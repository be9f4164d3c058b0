pragma ComponentBehavior: Bound
import QtQuick
import Quillfen

// The interactive waveform: dark rounded ground, the trim range tinted with the accent, the
// bars, and a 2-point playhead that slides with each 0.05 s position tick. Pressing or dragging
// anywhere seeks to that fraction of the file.
Item {
    id: display
    property color mint: Style.defaultMint
    property bool reduceMotion: Motion.reduceMotion
    property var peaks: []
    property real duration: 0
    property real position: 0
    property real start: 0
    property real end: 0
    signal seek(real seconds)

    readonly property real d: Math.max(duration, 0.001)
    readonly property alias bars: bars
    readonly property alias playhead: playheadClip

    // A window onto a full-size rounded rectangle, so every layer keeps the rounded corners.
    component RoundedSlice: Item {
        id: slice
        property color fill
        clip: true
        height: display.height
        Rectangle {
            x: -slice.x
            width: display.width
            height: display.height
            radius: 10
            color: slice.fill
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Qt.rgba(0, 0, 0, 0.24)
    }
    RoundedSlice {
        objectName: "trimOverlay"
        fill: Style.faded(display.mint, 0.07)
        x: display.width * display.start / display.d
        width: Math.max(0, (display.end - display.start) * display.width / display.d)
    }
    WaveformBars {
        id: bars
        anchors.fill: parent
        peaks: display.peaks
        mint: display.mint
        lilac: Style.lilac
    }
    // What lies outside the trim range is dimmed, so the range reads at a glance.
    RoundedSlice {
        objectName: "trimDimBefore"
        fill: Qt.rgba(0.02, 0.02, 0.05, 0.55)
        x: 0
        width: Math.max(0, Math.min(display.width, display.width * display.start / display.d))
    }
    RoundedSlice {
        objectName: "trimDimAfter"
        fill: Qt.rgba(0.02, 0.02, 0.05, 0.55)
        x: Math.max(0, Math.min(display.width, display.width * display.end / display.d))
        width: display.width - x
    }
    RoundedSlice {
        id: playheadClip
        objectName: "playhead"
        fill: Qt.rgba(1, 1, 1, 0.9)
        width: 2
        x: Math.max(0, Math.min(display.width * display.position / display.d, display.width - 2))
        Behavior on x {
            enabled: !display.reduceMotion
            NumberAnimation { duration: 50; easing.type: Easing.Linear }
        }
    }
    MouseArea {
        anchors.fill: parent
        preventStealing: true
        function seekTo(x) {
            const fraction = Math.max(0, Math.min(x / Math.max(display.width, 1), 1))
            display.seek(fraction * display.duration)
        }
        onPressed: mouse => seekTo(mouse.x)
        onPositionChanged: mouse => seekTo(mouse.x)
    }
}
