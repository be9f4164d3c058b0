pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// The right-hand column for the selected sample: header, waveform card, trim card and tags.
// One panel per selected sample: it keeps the sample it was made for, owns the drag renderer
// for that sample's trim range and cancels it when the selection moves on or the panel goes.
ScrollView {
    id: panel
    objectName: "previewPanel"
    property color accent: Style.defaultMint
    property SoundLibrary library: SoundLibrary
    readonly property AudioPreview preview: library ? library.preview : null
    // The sample this panel shows, fixed when the panel is made.
    // undefined until set: any string, the empty one too, can be a sample's path.
    property var soundID: undefined
    property var initialSound: undefined
    readonly property bool current: library !== null && soundID !== undefined && library.selectedID === soundID
    readonly property var sound: current ? library.selected : initialSound
    readonly property alias dragRenderer: renderer

    contentWidth: availableWidth
    clip: true
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    TrimDragRenderer {
        id: renderer
    }

    // The render request follows the sample and the trim range while this panel is current.
    readonly property var request: current && preview && sound
                                   ? [sound.path, sound.name, preview.trimStart, preview.trimEnd] : null
    onRequestChanged: {
        if (request)
            renderer.prepare(request[0], request[1], request[2], request[3])
    }
    onCurrentChanged: {
        if (!current)
            renderer.cancel()
    }
    // Makes this panel the one of the library's selection (the rows a held key passes over
    // share one panel).
    function follow() {
        soundID = library.selectedID
        const s = library.selected
        // A plain copy: a value read from a property keeps following that property.
        initialSound = s ? { path: s.path, name: s.name, ext: s.ext, favorite: s.favorite, tags: s.tags,
                             bpmChip: s.bpmChip, keyChip: s.keyChip } : undefined
    }
    Component.onCompleted: {
        if (soundID === undefined && library)
            follow()
    }
    Component.onDestruction: renderer.cancel()

    Column {
        id: content
        x: 18
        y: 18
        width: panel.availableWidth - 36
        spacing: 18
        bottomPadding: 18

        PreviewHeader {
            width: content.width
            accent: panel.accent
            library: panel.library
            preview: panel.preview
            sound: panel.sound
        }
        WaveformCard {
            width: content.width
            accent: panel.accent
            preview: panel.preview
        }
        TrimCard {
            width: content.width
            accent: panel.accent
            library: panel.library
            preview: panel.preview
            renderer: renderer
        }
        TagEditor {
            width: content.width
            library: panel.library
            sound: panel.sound
        }
    }
}
