pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// One sample in the browser: icon tile, name, extension with the length and the tempo and key
// chips once measured, and the yellow star of a favourite;
// accent tint when selected, white 0.06 under the pointer. A click selects; pressing and moving
// drags the file itself out to other applications; a right click asks for the row's menu. Dimmed while its drive is not connected.
AbstractButton {
    id: root
    required property string path
    required property string name
    required property string ext
    required property bool favorite
    required property real duration // negative until measured
    required property string bpm    // "120 BPM", empty until known
    required property string key    // "Am", empty until known
    property bool selected: false
    property bool offline: false
    property color accent: Style.defaultMint
    readonly property HoverState hover: HoverState {}
    readonly property color iconColor: selected ? accent : Style.lilac
    readonly property color fillColor: selected ? Style.faded(accent, 0.13)
                                                : (hover.active ? Qt.rgba(1, 1, 1, 0.06) : "transparent")

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    opacity: offline ? 0.45 : 1
    padding: 8
    implicitHeight: 48
    onHoveredChanged: hover.active = hovered
    Accessible.role: Accessible.ListItem
    Accessible.name: name
    Accessible.selected: selected

    background: Rectangle {
        radius: 11
        color: root.fillColor
        Behavior on color {
            enabled: !Motion.reduceMotion
            ColorAnimation { duration: root.selected ? 120 : 140; easing.type: Easing.OutQuad }
        }
    }
    contentItem: Row {
        spacing: 10
        Rectangle {
            objectName: "iconTile"
            width: 32
            height: 32
            radius: 9
            color: Style.faded(root.iconColor, 0.12)
            anchors.verticalCenter: parent.verticalCenter
            SymbolIcon {
                anchors.centerIn: parent
                name: "waveform"
                size: 16
                color: root.iconColor
            }
        }
        Column {
            spacing: 3
            width: parent.width - 42 - (star.visible ? star.width + 10 : 0)
            anchors.verticalCenter: parent.verticalCenter
            Text {
                width: parent.width
                text: root.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Style.callout
                font.weight: Font.Medium
                color: Style.primaryText
            }
            Row {
                spacing: 6
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.ext
                    font.pixelSize: Style.caption2
                    color: Style.secondaryText
                }
                Text {
                    objectName: "rowDuration"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.duration >= 0
                    text: TimeFormat.time(root.duration)
                    font.pixelSize: Style.caption2
                    color: Style.secondaryText
                }
                TraitChip {
                    objectName: "rowBpm"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.bpm
                    accent: root.accent
                }
                TraitChip {
                    objectName: "rowKey"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.key
                    accent: root.accent
                }
            }
        }
        SymbolIcon {
            id: star
            objectName: "favoriteStar"
            visible: root.favorite
            name: "star.fill"
            size: Style.caption + 1
            color: Style.starYellow
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    signal contextMenuRequested()
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: root.contextMenuRequested()
    }
    FileDragSource {
        objectName: "rowDragSource"
        anchors.fill: parent
        path: root.path
        onClicked: root.clicked()
    }
}
