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
    readonly property bool wide: width >= 460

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
                accessibleName: card.preview && card.preview.playing ? "Pause" : "Play"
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
            AccentSlider {
                objectName: "positionSlider"
                Layout.fillWidth: true
                accent: card.accent
                Accessible.name: "Playback position"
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
            VolumeControls {
                Layout.preferredWidth: 170
                visible: card.wide
                accent: card.accent
                preview: card.preview
            }
        }
        // Where the card is narrow, the level controls take a row of their own.
        VolumeControls {
            Layout.fillWidth: true
            visible: !card.wide
            accent: card.accent
            preview: card.preview
        }
        Spinner {
            objectName: "loadingIndicator"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            color: card.accent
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
