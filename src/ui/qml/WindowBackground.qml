import QtQuick
import QtQuick.Shapes
import Quillfen

// The window's background: the appearance's base colour, a lilac glow from the top-left corner
// (radius 5 to 580, 0.19) and a mint glow from the bottom-right corner (radius 5 to 500, 0.1).
// The mint glow is one of the window's own decorations and keeps the default mint.
Rectangle {
    id: root
    property color baseColor: Style.defaultBackground
    readonly property color topGlowColor: Style.faded(Style.lilac, 0.19)
    readonly property color bottomGlowColor: Style.faded(Style.defaultMint, 0.1)
    color: baseColor

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: 0; centerY: 0; centerRadius: 580
                focalX: 0; focalY: 0; focalRadius: 5
                GradientStop { position: 0; color: root.topGlowColor }
                GradientStop { position: 1; color: "transparent" }
            }
            PathPolyline { path: [Qt.point(0, 0), Qt.point(root.width, 0), Qt.point(root.width, root.height), Qt.point(0, root.height), Qt.point(0, 0)] }
        }
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: root.width; centerY: root.height; centerRadius: 500
                focalX: root.width; focalY: root.height; focalRadius: 5
                GradientStop { position: 0; color: root.bottomGlowColor }
                GradientStop { position: 1; color: "transparent" }
            }
            PathPolyline { path: [Qt.point(0, 0), Qt.point(root.width, 0), Qt.point(root.width, root.height), Qt.point(0, root.height), Qt.point(0, 0)] }
        }
    }
}
