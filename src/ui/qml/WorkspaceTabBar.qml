pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// The strip of workspace tabs: one chip per tab (white 0.13 when active, 0.035 otherwise), close
// buttons only while there are two tabs or more, and the new-tab button with Ctrl+T.
Row {
    id: root
    required property WorkspaceTabs tabs
    required property QtObject library
    property color accent: Style.defaultMint
    spacing: 8

    Flickable {
        id: strip
        width: Math.min(chips.implicitWidth, root.parent ? root.parent.width - newTab.width - root.spacing : chips.implicitWidth)
        height: chips.implicitHeight
        contentWidth: chips.implicitWidth
        contentHeight: height
        clip: true
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        anchors.verticalCenter: parent.verticalCenter

        Row {
            id: chips
            spacing: 5
            Repeater {
                model: root.tabs.tabs
                delegate: Rectangle {
                    id: chip
                    required property string tabId
                    required property string title
                    readonly property bool active: tabId === root.tabs.active
                    objectName: "tabChip"
                    // Chips fade in where they land and slide when others come or go, on the
                    // tab spring; the slide starts only once the row has given the chip its
                    // first place (until then a new chip lies at the row's left end).
                    property bool placed: false
                    Connections {
                        target: chips
                        enabled: !chip.placed
                        function onPositioningComplete() { chip.placed = true }
                    }
                    opacity: placed || Motion.reduceMotion ? 1 : 0
                    Behavior on opacity {
                        enabled: !Motion.reduceMotion
                        SpringAnimation {
                            spring: Motion.springStiffness(0.28)
                            damping: Motion.springDamping(0.28, 0.85)
                            epsilon: 0.01
                        }
                    }
                    Behavior on x {
                        enabled: chip.placed && !Motion.reduceMotion
                        SpringAnimation {
                            spring: Motion.springStiffness(0.28)
                            damping: Motion.springDamping(0.28, 0.85)
                            epsilon: 0.25
                        }
                    }
                    implicitWidth: chipRow.implicitWidth + 24
                    implicitHeight: chipRow.implicitHeight + 16
                    radius: 9
                    color: Qt.rgba(1, 1, 1, active ? 0.13 : 0.035)

                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 8
                        AbstractButton {
                            id: titleButton
                            objectName: "tabTitleButton"
                            focusPolicy: Qt.TabFocus
                            Accessible.role: Accessible.PageTab
                            Accessible.name: chip.title
                            Accessible.checkable: true
                            Accessible.checked: chip.active
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            background: FocusRing { shapeRadius: 6; shown: titleButton.visualFocus }
                            contentItem: Row {
                                spacing: 5
                                SymbolIcon { name: "square.stack"; size: 12; color: Style.primaryText; anchors.verticalCenter: parent.verticalCenter }
                                Text {
                                    text: chip.title
                                    font.pixelSize: Style.caption
                                    font.weight: Font.DemiBold
                                    color: Style.primaryText
                                }
                            }
                            onClicked: root.tabs.select(chip.tabId, root.library)
                        }
                        AbstractButton {
                            id: closeButton
                            objectName: "tabCloseButton"
                            visible: root.tabs.count >= 2
                            focusPolicy: Qt.TabFocus
                            Accessible.role: Accessible.Button
                            Accessible.name: "Close " + chip.title
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            // A larger target than the 9-point glyph, lit under the pointer.
                            padding: 4
                            implicitWidth: implicitContentWidth + leftPadding + rightPadding
                            implicitHeight: implicitContentHeight + topPadding + bottomPadding
                            background: Rectangle {
                                radius: width / 2
                                color: closeButton.hovered ? Qt.rgba(1, 1, 1, 0.14) : "transparent"
                                FocusRing { anchors.fill: parent; shapeRadius: width / 2; shown: closeButton.visualFocus }
                            }
                            hoverEnabled: true
                            anchors.verticalCenter: parent.verticalCenter
                            contentItem: SymbolIcon { name: "xmark"; size: 9; color: Style.secondaryText }
                            ToolTip.visible: hovered
                            ToolTip.text: "Close tab"
                            ToolTip.delay: 700
                            onClicked: root.tabs.close(chip.tabId, root.library)
                        }
                    }
                }
            }
        }
    }
    GlassButton {
        id: newTab
        objectName: "newTabButton"
        iconName: "plus"
        iconSize: Style.caption + 1
        accent: root.accent
        toolTip: "New tab (Ctrl+T)"
        anchors.verticalCenter: parent.verticalCenter
        onClicked: root.tabs.add(root.library)
    }
    Shortcut {
        sequences: [StandardKey.AddTab]
        context: Qt.WindowShortcut
        onActivated: root.tabs.add(root.library)
    }
}
