import QtQuick
import Quillfen

// A small pill with a measured trait ("120 BPM", "Am"); hidden while it has no text.
Rectangle {
    id: chip
    property alias text: label.text
    property color accent: Style.defaultMint
    property int pixelSize: Style.caption2

    visible: text !== ""
    implicitWidth: label.implicitWidth + 10
    implicitHeight: label.implicitHeight + 2
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: Style.faded(accent, 0.14)
    border.width: 1
    border.color: Style.faded(accent, 0.35)
    Text {
        id: label
        anchors.centerIn: parent
        font.pixelSize: chip.pixelSize
        font.weight: Font.DemiBold
        color: Style.primaryText
    }
}
