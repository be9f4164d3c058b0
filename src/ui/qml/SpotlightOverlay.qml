pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Quillfen

// The quick search drawn over the whole window while it is open: a dimmed backdrop (a click
// closes) and, near the top, a glass panel with the search field, up to 12 results following
// the highlight, and the key hints. Keys are handled by the keyboard controller, not here.
// Fill the window with it; it fades in and out by itself with the search's open flag.
Item {
    id: overlay
    property SpotlightSearch spotlight: null
    property SoundLibrary library: SoundLibrary
    property VexaAppearance appearance: null
    property color accent: Style.defaultMint
    property bool reduceMotion: Motion.reduceMotion
    readonly property bool open: spotlight !== null && spotlight.isOpen
    // Drawn while closed, to have its shaders ready (the host keeps it all but transparent).
    property bool warming: false
    readonly property alias panel: panel

    visible: opacity > 0
    opacity: open || warming ? 1 : 0
    Behavior on opacity {
        enabled: !overlay.reduceMotion && !overlay.warming
        NumberAnimation { duration: 180; easing.type: Easing.InOutQuad }
    }

    // New features while open: a coalesced re-snapshot.
    Connections {
        target: overlay.library
        enabled: overlay.open
        function onFeatureRevisionChanged() { overlay.spotlight.refresh(overlay.library, overlay.appearance) }
    }

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.42)
        MouseArea {
            anchors.fill: parent
            onClicked: overlay.spotlight.close()
        }
    }
    RectangularGlow {
        anchors.fill: panel
        anchors.topMargin: 12
        anchors.bottomMargin: -12
        scale: panel.scale
        transformOrigin: Item.Top
        glowRadius: 24
        spread: 0
        cornerRadius: 20 + glowRadius
        color: Qt.rgba(0, 0, 0, 0.35)
    }
    Item {
        id: panel
        objectName: "spotlightPanel"
        x: Math.round((overlay.width - width) / 2)
        y: Math.min(overlay.height * 0.12, 70)
        width: Math.min(Math.max(overlay.width - 40, 300), 580)
        height: column.implicitHeight
        transformOrigin: Item.Top
        scale: overlay.reduceMotion || overlay.open ? 1 : 0.96
        Behavior on scale {
            enabled: !overlay.reduceMotion
            NumberAnimation { duration: 180; easing.type: Easing.InOutQuad }
        }

        MouseArea { anchors.fill: parent } // clicks on the panel do not reach the backdrop
        GlassSurface {
            anchors.fill: parent
            radius: 20
        }
        // Dark enough that the results' right-hand labels read over a bright waveform.
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: Qt.rgba(0.07, 0.08, 0.12, 0.72)
        }
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.16)
        }
        SpotlightPanelContent {
            id: column
            width: panel.width
            spotlight: overlay.spotlight
            library: overlay.library
            accent: overlay.accent
            open: overlay.open
            reduceMotion: overlay.reduceMotion
            maxListHeight: Math.min(0.5 * overlay.height, 320)
        }
    }
}
