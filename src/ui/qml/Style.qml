pragma Singleton
import QtQuick
import Quillfen

// The shared palette (colours), text sizes and typefaces of every view. Named Style because an
// unqualified "Palette" always resolves to QtQuick's own Palette type.
QtObject {
    // The shipped colours are defined once, in C++ (Brand).
    readonly property color defaultMint: Brand.defaultAccent
    readonly property color lilac: Brand.lilac
    // Text on a filled accent surface.
    readonly property color onAccentInk: Qt.rgba(0.04, 0.18, 0.15, 1)
    readonly property color defaultBackground: Brand.defaultBackground

    // The dark scheme's label colours.
    readonly property color primaryText: Qt.rgba(1, 1, 1, 0.88)
    readonly property color secondaryText: Qt.rgba(1, 1, 1, 0.55)
    readonly property color tertiaryText: Qt.rgba(1, 1, 1, 0.3)
    readonly property color starYellow: Qt.rgba(1.0, 0.84, 0.04, 1)

    // Translucent material: tint over the blurred backdrop, its inner edge, and the plain fill
    // used where no blur can be drawn (software renderer).
    readonly property color glassTint: Qt.rgba(1, 1, 1, 0.055)
    readonly property color glassEdge: Qt.rgba(1, 1, 1, 0.12)
    readonly property color glassFallback: Qt.rgba(0.16, 0.17, 0.22, 0.62)

    // Text styles of the dark desktop scheme, in logical pixels.
    readonly property int body: 13
    readonly property int callout: 12
    readonly property int caption: 11
    readonly property int caption2: 10

    // The rounded display face (Quicksand, OFL), embedded at build time; the system face where
    // the build had none.
    readonly property string roundedFamily: roundedBold.status === FontLoader.Ready ? roundedBold.name
                                                                                     : Qt.application.font.family
    property FontLoader roundedBold: FontLoader { source: "qrc:/Quillfen/fonts/Quicksand-Bold.ttf" }
    property FontLoader roundedMedium: FontLoader { source: "qrc:/Quillfen/fonts/Quicksand-Medium.ttf" }

    // The colour with its alpha multiplied by opacity.
    function faded(c, opacity) {
        return Qt.rgba(c.r, c.g, c.b, c.a * opacity)
    }
}
