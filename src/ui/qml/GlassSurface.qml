pragma ComponentBehavior: Bound
import QtQuick
import Quillfen

// The translucent-material decoration: the blurred backdrop under the item with a faint tint,
// in a rounded shape with continuous corners and a 1-pixel white inner edge at 0.12. Place it
// behind content (it does not change the size of anything). The backdrop is found on the
// nearest ancestor that declares `glassBackdrop` (a texture provider) and `glassBackdropArea`
// (the item that texture spans); without one, or with the software renderer, a plain
// translucent fill stands in.
Item {
    id: root
    property real radius: 12
    // Native glass reacts to the pointer; the material form here does not.
    property bool interactive: false
    property Item host: null
    readonly property bool blurred: host !== null && host.glassBackdrop !== null
                                    && GraphicsInfo.api !== GraphicsInfo.Software && GraphicsInfo.api !== GraphicsInfo.Unknown

    function findHost() {
        for (let p = root.parent; p; p = p.parent) {
            if (p.glassBackdrop !== undefined)
                return p
        }
        return null
    }
    Component.onCompleted: host = findHost()
    onParentChanged: host = findHost()

    BackdropTracker {
        id: tracker
        anchors.fill: parent
        backdrop: root.blurred ? root.host.glassBackdropArea : null
    }
    ShaderEffect {
        anchors.fill: parent
        visible: root.blurred
        property var backdrop: root.blurred ? root.host.glassBackdrop : null
        property rect sourceRect: tracker.rect
        property size itemSize: Qt.size(width, height)
        property real radius: root.radius
        property real edgeWidth: 1
        property vector4d tint: Qt.vector4d(Style.glassTint.r * Style.glassTint.a, Style.glassTint.g * Style.glassTint.a,
                                            Style.glassTint.b * Style.glassTint.a, Style.glassTint.a)
        property vector4d edge: Qt.vector4d(Style.glassEdge.a, Style.glassEdge.a, Style.glassEdge.a, Style.glassEdge.a)
        fragmentShader: "qrc:/Quillfen/ui/shaders/glass.frag.qsb"
    }
    Rectangle {
        anchors.fill: parent
        visible: !root.blurred
        radius: root.radius
        color: Style.glassFallback
        border.width: 1
        border.color: Style.glassEdge
    }
}
