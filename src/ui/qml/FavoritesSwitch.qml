pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// "All" / "Favorites": two equal segments on black 0.18; one highlight (white 0.13) slides to
// the active segment on a spring, without animation under reduce motion.
Rectangle {
    id: root
    required property SoundLibrary library
    implicitHeight: all.implicitHeight + 8
    radius: 12
    color: Qt.rgba(0, 0, 0, 0.18)

    readonly property real segmentWidth: (width - 8 - 3) / 2

    Rectangle {
        id: highlight
        objectName: "activeTab"
        x: 4 + (root.library.favoritesOnly ? root.segmentWidth + 3 : 0)
        y: 4
        width: root.segmentWidth
        height: root.height - 8
        radius: 9
        color: Qt.rgba(1, 1, 1, 0.13)
        Behavior on x {
            enabled: !Motion.reduceMotion
            SpringAnimation {
                spring: Motion.springStiffness(0.28)
                damping: Motion.springDamping(0.28, 0.85)
                epsilon: 0.25
            }
        }
    }

    component Segment: AbstractButton {
        id: seg
        property string iconName
        property bool favorites
        readonly property bool active: root.library.favoritesOnly === favorites
        readonly property color textColor: active ? Style.primaryText : Style.secondaryText
        y: 4
        width: root.segmentWidth
        topPadding: 8
        bottomPadding: 8
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.PageTab
        Accessible.name: text
        Accessible.checkable: true
        Accessible.checked: active
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        background: Item {
            FocusRing {
                anchors.fill: parent
                shapeRadius: 9
                shown: seg.visualFocus
            }
        }
        contentItem: Item {
            implicitHeight: label.implicitHeight
            Row {
                id: label
                anchors.centerIn: parent
                spacing: 5
                SymbolIcon { name: seg.iconName; size: Style.caption + 1; color: seg.textColor; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: seg.text
                    font.pixelSize: Style.caption
                    font.weight: Font.DemiBold
                    color: seg.textColor
                }
            }
        }
        onClicked: root.library.favoritesOnly = favorites
    }

    Segment {
        id: all
        objectName: "allSegment"
        x: 4
        text: "All"
        iconName: "waveform"
        favorites: false
    }
    Segment {
        objectName: "favoritesSegment"
        x: 4 + root.segmentWidth + 3
        text: "Favorites"
        iconName: "star"
        favorites: true
    }
}
