pragma ComponentBehavior: Bound
import QtQuick
import Quillfen

// The preview column: a PreviewPanel for the selected sample, or the empty preview. Each
// selection gets a new panel (with all its own state); the new one fades in while the old one
// fades out over 0.14 s, at once under reduce motion. The rows a held key passes over share the
// panel that was current when the flight began: building one per row would stall every frame.
Item {
    id: root
    required property SoundLibrary library
    property color accent: Style.defaultMint
    property Item current: null
    property PreviewPanel panel: null // current, when it is a panel

    Component {
        id: panelComponent
        PreviewPanel {
            anchors.fill: parent
            accent: root.accent
            library: root.library
        }
    }
    Component {
        id: emptyComponent
        EmptyPreview {
            objectName: "emptyPreview"
            anchors.fill: parent
        }
    }
    Component {
        id: fadeOut
        NumberAnimation {
            property: "opacity"
            to: 0
            duration: 140
            easing.type: Easing.OutQuad
        }
    }

    function rebuild() {
        const old = current
        const hasSelection = root.library.selectedID !== undefined
        current = (hasSelection ? panelComponent : emptyComponent).createObject(root, { opacity: Motion.reduceMotion || !old ? 1 : 0 })
        panel = hasSelection ? current as PreviewPanel : null
        if (current && current.opacity < 1)
            fadeIn.createObject(current, { target: current }).start()
        if (old) {
            if (Motion.reduceMotion) {
                old.destroy()
            } else {
                const anim = fadeOut.createObject(old, { target: old })
                anim.finished.connect(() => old.destroy())
                anim.start()
            }
        }
    }
    Component {
        id: fadeIn
        NumberAnimation {
            property: "opacity"
            to: 1
            duration: 140
            easing.type: Easing.OutQuad
        }
    }

    Connections {
        target: root.library
        function onSelectedIDChanged() {
            if (root.library.browsing && root.panel && root.library.selectedID !== undefined)
                root.panel.follow()
            else
                root.rebuild()
        }
    }
    Component.onCompleted: rebuild()
}
