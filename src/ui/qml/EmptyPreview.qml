import QtQuick
import Quillfen

// What the preview column shows with nothing selected. The icon is a window decoration and keeps
// the default mint.
Item {
    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 360)
        spacing: 13
        Item {
            objectName: "emptyBadge"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 76
            height: 76
            GlassSurface {
                anchors.fill: parent
                radius: 38
            }
            Rectangle {
                anchors.fill: parent
                radius: 38
                color: Style.faded(Style.lilac, 0.1)
            }
            SymbolIcon {
                objectName: "emptyPreviewIcon"
                anchors.centerIn: parent
                name: "waveform"
                size: 34
                color: Style.defaultMint
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Sample preview"
            font.family: Style.roundedFamily
            font.pixelSize: 23
            font.bold: true
            color: Style.primaryText
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Select a sample to listen, tag or trim it."
            font.pixelSize: Style.callout
            color: Style.secondaryText
        }
    }
}
