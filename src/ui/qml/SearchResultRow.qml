pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillfen

// One quick-search result: waveform icon, name, extension and, on the highlighted row, the
// return icon on an accent tint. The whole padded row takes the click.
AbstractButton {
    id: row
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    required property var sound // the Sound value, handed back on a click
    required property string name
    required property string ext
    required property int index
    property color accent: Style.defaultMint
    property bool highlighted: false

    objectName: "resultRow" + index
    padding: 10
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.ListItem
    Accessible.name: name
    Accessible.selected: highlighted
    background: Rectangle {
        radius: 9
        color: row.highlighted ? Style.faded(row.accent, 0.15) : "transparent"
    }
    contentItem: RowLayout {
        spacing: 11
        SymbolIcon { name: "waveform"; size: 15; color: row.accent }
        Text {
            Layout.fillWidth: true
            text: row.name
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Style.body
            color: Style.primaryText
        }
        Text { text: row.ext; font.pixelSize: Style.caption2; color: Style.secondaryText }
        SymbolIcon {
            objectName: "returnIcon"
            visible: row.highlighted
            name: "return"
            size: 13
            color: Style.secondaryText
        }
    }
}
