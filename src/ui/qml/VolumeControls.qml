pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillfen

// The preview level (0–100 %) and the loudness matching toggle, applied to the playing sample at
// once and kept in the settings.
RowLayout {
    id: controls
    property color accent: Style.defaultMint
    property AudioPreview preview: null
    spacing: 6

    SymbolIcon {
        name: "speaker.wave.2"
        size: Style.callout
        color: Style.secondaryText
    }
    AccentSlider {
        objectName: "volumeSlider"
        accent: controls.accent
        Layout.preferredWidth: 72
        Layout.fillWidth: true
        from: 0
        to: 1
        stepSize: 0.01
        value: controls.preview ? controls.preview.volume : 1
        onMoved: controls.preview.volume = value
        Accessible.name: "Preview volume"
        ToolTip.visible: hovered || pressed
        ToolTip.text: "Volume " + Math.round(value * 100) + " %"
    }
    GlassButton {
        objectName: "matchLoudnessToggle"
        checkable: true
        checked: controls.preview ? controls.preview.matchLoudness : true
        prominent: checked
        text: "Match"
        font.pixelSize: Style.caption
        leftPadding: 9
        rightPadding: 9
        topPadding: 5
        bottomPadding: 5
        accent: controls.accent
        toolTip: !controls.preview || !controls.preview.loudnessKnown
                 ? "Match loudness: samples play at a common level. This one is not measured yet and plays unchanged until the quick search has analysed it."
                 : "Match loudness: samples play at a common level (" + (controls.preview.matchGain >= 0 ? "+" : "")
                   + controls.preview.matchGain.toFixed(1) + " dB for this one)"
        Accessible.name: "Match loudness"
        Accessible.checkable: true
        Accessible.checked: checked
        onToggled: controls.preview.matchLoudness = checked
    }
}
