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
    readonly property color fillColor: active ? Style.faded(Style.defaultMint, 0.13)
                                              : (hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent")
    hoverEnabled: true
    opacity: offline ? 0.45 : 1
    // "Offline" for a folder that cannot be reached; else the whole title when it is cut short.
    ToolTip.visible: hovered && (offline || titleWidth.advanceWidth > availableWidth - iconSize - 7)
    ToolTip.text: offline ? "Offline" : title
    ToolTip.delay: offline ? 300 : 700
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: offline ? "Offline" : ""
    Accessible.checkable: true
    Accessible.checked: active
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    leftPadding: 10
    rightPadding: 10
    topPadding: 9
    bottomPadding: 9
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    readonly property real iconSize: Style.callout + 2

    // The title's full width at the label's font, to know when the label cuts it short.
    TextMetrics {
        id: titleWidth
        text: root.title
        font.pixelSize: Style.callout
        font.weight: root.active ? Font.DemiBold : Font.Normal
    }

    background: Rectangle {
        radius: 9
        color: root.fillColor
        FocusRing {
            anchors.fill: parent
            shapeRadius: 9
            shown: root.visualFocus
        }
        Behavior on color {
            enabled: !Motion.reduceMotion
            ColorAnimation { duration: 160; easing.type: Easing.InOutQuad }
        }
    }
    contentItem: Row {
        spacing: 7
        SymbolIcon {
            name: root.iconName
            size: root.iconSize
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
