pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillfen

// The waveform with the transport row (play, position, seek slider, length), the loading
// spinner and the load error.
Item {
    id: card
    property color accent: Style.defaultMint
    property AudioPreview preview: null
    readonly property real duration: preview ? preview.duration : 0

    implicitHeight: column.implicitHeight + 28

    GlassSurface {
        anchors.fill: parent
        radius: 17
        interactive: false
    }
    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: card.width - 28
        spacing: 14

        WaveformDisplay {
            objectName: "waveform"
            Layout.fillWidth: true
            Layout.preferredHeight: 130
            mint: card.accent
            peaks: card.preview ? card.preview.waveform : []
            duration: card.duration
            position: card.preview ? card.preview.position : 0
            start: card.preview ? card.preview.trimStart : 0
            end: card.preview ? card.preview.trimEnd : 0
            onSeek: seconds => card.preview.seek(seconds)
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            GlassButton {
                objectName: "playButton"
                prominent: true
                accent: card.accent
                enabled: card.preview !== null && !card.preview.loading && card.duration !== 0
                contentItem: PlayGlyph {
                    playing: card.preview ? card.preview.playing : false
                }
                onClicked: card.preview.togglePlayback()
            }
            Text {
                objectName: "positionLabel"
                text: TimeFormat.time(card.preview ? card.preview.position : 0)
                font.pixelSize: Style.caption
                color: Style.primaryText
            }
            Slider {
                objectName: "positionSlider"
                Layout.fillWidth: true
                from: 0
                to: Math.max(card.duration, 0.01)
                value: card.preview ? card.preview.position : 0
                onMoved: card.preview.seek(value)
            }
            Text {
                objectName: "durationLabel"
                text: TimeFormat.time(card.duration)
                font.pixelSize: Style.caption
                color: Style.secondaryText
            }
        }
        // Preview level and loudness matching, applied to the playing sample at once.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SymbolIcon {
                name: "speaker.wave.2"
                size: Style.callout
                color: Style.secondaryText
            }
            Slider {
                id: volume
                objectName: "volumeSlider"
                Layout.fillWidth: true
                from: 0
                to: 1
                stepSize: 0.01
                value: card.preview ? card.preview.volume : 1
                onMoved: card.preview.volume = value
                Accessible.name: "Preview volume"
            }
            Text {
                objectName: "volumeLabel"
                text: Math.round((card.preview ? card.preview.volume : 1) * 100) + " %"
                font.pixelSize: Style.caption
                color: Style.secondaryText
                Layout.preferredWidth: 34
                horizontalAlignment: Text.AlignRight
            }
            GlassButton {
                objectName: "matchLoudnessToggle"
                checkable: true
                checked: card.preview ? card.preview.matchLoudness : true
                prominent: checked
                text: "Match loudness"
                font.pixelSize: Style.caption
                leftPadding: 10
                rightPadding: 10
                topPadding: 6
                bottomPadding: 6
                accent: card.accent
                toolTip: !card.preview || !card.preview.loudnessKnown
                         ? "Plays samples at a common loudness. This one is not measured yet: it plays unchanged until the quick search has analysed it."
                         : "Plays samples at a common loudness (" + (card.preview.matchGain >= 0 ? "+" : "") + card.preview.matchGain.toFixed(1) + " dB for this one)"
                Accessible.name: "Match loudness"
                Accessible.checkable: true
                Accessible.checked: checked
                onToggled: card.preview.matchLoudness = checked
            }
        }
        BusyIndicator {
            objectName: "loadingIndicator"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            visible: running
            running: card.preview !== null && card.preview.loading
        }
        Text {
            objectName: "errorLabel"
            Layout.fillWidth: true
            visible: card.preview !== null && card.preview.error !== ""
            text: card.preview ? card.preview.error : ""
            wrapMode: Text.Wrap
            font.pixelSize: Style.caption
            color: "orange"
        }
    }
}
