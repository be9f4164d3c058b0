import QtQuick
import Quillfen

// The header's logo: 42 × 42, radius 13, a diagonal gradient from lilac (0.55, top left) to the
// default mint (0.45, bottom right) with a white waveform. A window decoration: never the accent.
Item {
    id: root
    implicitWidth: 42
    implicitHeight: 42
    readonly property color startColor: Style.faded(Style.lilac, 0.55)
    readonly property color endColor: Style.faded(Style.defaultMint, 0.45)

    Canvas {
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const g = ctx.createLinearGradient(0, 0, width, height)
            g.addColorStop(0, root.startColor)
            g.addColorStop(1, root.endColor)
            ctx.fillStyle = g
            ctx.beginPath()
            ctx.roundedRect(0, 0, width, height, 13, 13)
            ctx.fill()
        }
    }
    SymbolIcon {
        anchors.centerIn: parent
        name: "waveform"
        size: 24
        color: "white"
    }
}
