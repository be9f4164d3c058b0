pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// A button in the glass style (GlassButtonStyle with its label): callout semibold label inset
// 13 × 9 on a glass pill; `prominent` fills it with the accent at 0.86 and dark ink text. Grows
// to 1.035 under the pointer and shrinks to 0.96 (opacity 0.78) while pressed, each change on
// its own spring; with reduce motion there is no scale and no animation. A disabled button
// looks the same and does not act.
AbstractButton {
    id: control
    property bool prominent: false
    property string iconName: ""
    property real iconSize: Style.callout + 1
    property color accent: Style.defaultMint
    property string toolTip: ""
    // What assistive technology reads for the button: its text, else this, else the tooltip.
    property string accessibleName: ""
    readonly property HoverState hover: HoverState {}
    readonly property color foreground: prominent ? Style.onAccentInk : Style.primaryText
    // Which spring moves the scale: the press spring after a press change, else the hover one.
    property bool lastChangeWasPress: false

    hoverEnabled: true
    // Reached with Tab, never taken by a click (a click must not end an edit elsewhere).
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: text !== "" ? text : (accessibleName !== "" ? accessibleName : toolTip)
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    leftPadding: 13
    rightPadding: 13
    topPadding: 9
    bottomPadding: 9
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    font.pixelSize: Style.callout
    font.weight: Font.DemiBold

    onHoveredChanged: {
        lastChangeWasPress = false
        hover.active = hovered
    }
    onPressedChanged: lastChangeWasPress = true

    scale: Motion.reduceMotion ? 1 : (pressed ? 0.96 : (hover.active ? 1.035 : 1))
    opacity: pressed ? 0.78 : 1
    Behavior on scale {
        enabled: !Motion.reduceMotion
        SpringAnimation {
            spring: control.lastChangeWasPress ? Motion.springStiffness(0.2) : Motion.springStiffness(0.24)
            damping: control.lastChangeWasPress ? Motion.springDamping(0.2, 0.8) : Motion.springDamping(0.24, 0.72)
            epsilon: 0.001
        }
    }
    Behavior on opacity {
        enabled: !Motion.reduceMotion
        SpringAnimation {
            spring: Motion.springStiffness(0.2)
            damping: Motion.springDamping(0.2, 0.8)
            epsilon: 0.002
        }
    }

    background: Item {
        GlassSurface {
            anchors.fill: parent
            radius: 13
            interactive: true
        }
        Rectangle {
            objectName: "prominentFill"
            anchors.fill: parent
            visible: control.prominent
            radius: 13
            color: Style.faded(control.accent, 0.86)
        }
        FocusRing {
            anchors.fill: parent
            shapeRadius: 13
            shown: control.visualFocus
            ringColor: control.accent
        }
    }
    contentItem: Row {
        spacing: 6
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.iconName !== ""
            name: control.iconName
            size: control.iconSize
            color: control.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.text !== ""
            text: control.text
            font: control.font
            color: control.foreground
        }
    }

    ToolTip.visible: toolTip !== "" && hovered
    ToolTip.text: toolTip
    ToolTip.delay: 700
}
