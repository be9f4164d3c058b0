pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillfen

// The trim range: Start and End sliders that keep at least 1 ms between them, the drag handle
// for the rendered range and "Export WAV".
Rectangle {
    id: card
    property color accent: Style.defaultMint
    property SoundLibrary library: null
    property AudioPreview preview: null
    property TrimDragRenderer renderer: null
    readonly property real duration: preview ? preview.duration : 0
    readonly property real trimStart: preview ? preview.trimStart : 0
    readonly property real trimEnd: preview ? preview.trimEnd : 0

    // Start may not pass End − 1 ms (nor 0); End may not pass Start + 1 ms (nor the length).
    function clampedStart(v) {
        return Math.min(v, Math.max(trimEnd - 0.001, 0))
    }
    function clampedEnd(v) {
        return Math.max(v, Math.min(trimStart + 0.001, duration))
    }

    implicitHeight: column.implicitHeight + 30
    radius: 15
    color: Qt.rgba(1, 1, 1, 0.045)

    component TrimRow: RowLayout {
        id: row
        property string label
        property real shown
        signal moved(real value)
        readonly property alias slider: slider
        Text {
            Layout.preferredWidth: 36
            text: row.label
            font.pixelSize: Style.caption
            color: Style.primaryText
        }
        AccentSlider {
            id: slider
            Layout.fillWidth: true
            accent: card.accent
            Accessible.name: "Trim " + row.label.toLowerCase()
            from: 0
            to: Math.max(card.duration, 0.01)
            value: row.shown
            onMoved: {
                row.moved(value)
                // The store may hold the value at its limit: show the held value.
                value = Qt.binding(() => row.shown)
            }
        }
        Text {
            Layout.preferredWidth: 42
            horizontalAlignment: Text.AlignHCenter
            text: TimeFormat.time(row.shown)
            font.pixelSize: Style.caption
            color: Style.primaryText
        }
    }

    ColumnLayout {
        id: column
        x: 15
        y: 15
        width: card.width - 30
        spacing: 12

        Row {
            spacing: 6
            SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "scissors"; size: 15; color: Style.primaryText }
            Text { text: "Trim range"; font.pixelSize: Style.body; font.bold: true; color: Style.primaryText }
        }
        TrimRow {
            objectName: "startRow"
            Layout.fillWidth: true
            label: "Start"
            shown: card.trimStart
            onMoved: v => card.preview.trimStart = card.clampedStart(v)
        }
        TrimRow {
            objectName: "endRow"
            Layout.fillWidth: true
            label: "End"
            shown: card.trimEnd
            onMoved: v => card.preview.trimEnd = card.clampedEnd(v)
        }
        TrimDragHandle {
            Layout.fillWidth: true
            renderer: card.renderer
            mint: card.accent
        }
        GlassButton {
            objectName: "exportButton"
            text: "Export WAV"
            iconName: "square.and.arrow.up"
            accent: card.accent
            enabled: card.trimStart < card.trimEnd
            onClicked: card.library.exportWAV()
        }
    }
}
