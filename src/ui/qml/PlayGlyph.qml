pragma ComponentBehavior: Bound
import QtQuick
import Quillfen

// "pause.fill" while playing, else "play.fill". With motion allowed the change cross-fades.
Item {
    id: glyph
    property bool playing: false
    property bool reduceMotion: Motion.reduceMotion
    property color color: Style.onAccentInk
    property real size: Style.callout + 2
    readonly property string iconName: playing ? "pause.fill" : "play.fill"

    implicitWidth: size
    implicitHeight: size

    SymbolIcon {
        id: icon
        anchors.centerIn: parent
        name: glyph.iconName
        size: glyph.size
        color: glyph.color
    }
    SequentialAnimation {
        id: replace
        NumberAnimation { target: icon; property: "scale"; to: 0.6; duration: 70; easing.type: Easing.InQuad }
        NumberAnimation { target: icon; property: "scale"; to: 1; duration: 110; easing.type: Easing.OutBack }
    }
    onIconNameChanged: {
        if (!reduceMotion)
            replace.restart()
    }
}
