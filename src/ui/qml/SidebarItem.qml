import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// A sidebar row: icon and title, the whole row clickable. The active row is drawn in the default
// mint (a window decoration, not the accent), semibold, on mint at 0.13. An offline folder (its
// drive is not connected) is dimmed and says "Offline" under the pointer.
AbstractButton {
    id: root
    property string title
    property string iconName
    property bool active: false
    property bool offline: false
    readonly property color textColor: active ? Style.defaultMint : Style.primaryText
    readonly property color fillColor: active ? Style.faded(Style.defaultMint, 0.13) : "transparent"
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    opacity: offline ? 0.45 : 1
    ToolTip.visible: offline && hovered
    ToolTip.text: "Offline"
    ToolTip.delay: 300
    leftPadding: 10
    rightPadding: 10
    topPadding: 9
    bottomPadding: 9
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: Rectangle {
        radius: 9
        color: root.fillColor
        Behavior on color {
            enabled: !Motion.reduceMotion
            ColorAnimation { duration: 160; easing.type: Easing.InOutQuad }
        }
    }
    contentItem: Row {
        spacing: 7
        SymbolIcon {
            name: root.iconName
            size: Style.callout + 2
            color: root.textColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            width: parent.width - x
            text: root.title
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Style.callout
            font.weight: root.active ? Font.DemiBold : Font.Normal
            color: root.textColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
