pragma ComponentBehavior: Bound
import QtQuick
import Quillfen

// A blurred copy of `source` at a quarter of its resolution (two separable passes). `texture`
// is the texture provider to sample; it is only redrawn while something visible samples it and
// the source changed.
Item {
    id: root
    property Item source
    property bool active: true
    readonly property Item texture: finalPass
    readonly property size textureSize: Qt.size(Math.max(1, Math.ceil(width / 4)), Math.max(1, Math.ceil(height / 4)))

    ShaderEffectSource {
        id: capture
        visible: false
        sourceItem: root.active ? root.source : null
        textureSize: root.textureSize
        smooth: true
    }
    ShaderEffect {
        id: across
        width: root.textureSize.width
        height: root.textureSize.height
        property var source: capture
        property size texelStep: Qt.size(1 / width, 0)
        fragmentShader: "qrc:/Quillfen/ui/shaders/blur.frag.qsb"
    }
    ShaderEffectSource {
        id: acrossTexture
        visible: false
        sourceItem: across
        hideSource: true
        smooth: true
    }
    ShaderEffect {
        id: down
        width: root.textureSize.width
        height: root.textureSize.height
        property var source: acrossTexture
        property size texelStep: Qt.size(0, 1 / height)
        fragmentShader: "qrc:/Quillfen/ui/shaders/blur.frag.qsb"
    }
    ShaderEffectSource {
        id: finalPass
        visible: false
        sourceItem: down
        hideSource: true
        smooth: true
    }
}
