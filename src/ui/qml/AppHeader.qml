pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillfen

// Logo, name and subtitle, the "On this computer" label, the customization button and
// "Add folder" (disabled while a scan runs).
RowLayout {
    id: root
    required property SoundLibrary library
    property color accent: Style.defaultMint
    signal customizeRequested()
    spacing: 12

    LogoTile { objectName: "logoTile" }
    Column {
        spacing: 2
        Text {
            text: Brand.name
            font.family: Style.roundedFamily
            font.pixelSize: 21
            font.bold: true
            color: Style.primaryText
        }
        Text {
            text: "Producer sample workspace"
            font.pixelSize: Style.caption
            color: Style.secondaryText
        }
    }
    Item { Layout.fillWidth: true }
    Item {
        implicitWidth: place.implicitWidth + 24
        implicitHeight: place.implicitHeight + 16
        GlassSurface {
            anchors.fill: parent
            radius: 12
        }
        Row {
            id: place
            anchors.centerIn: parent
            spacing: 5
            SymbolIcon { name: "lock.shield"; size: 12; color: Style.secondaryText; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: "On this computer"
                font.pixelSize: Style.caption
                font.weight: Font.Medium
                color: Style.secondaryText
            }
        }
    }
    GlassButton {
        objectName: "customizeButton"
        iconName: "sparkles"
        text: "Customize"
        accent: root.accent
        toolTip: "Colours, themes and workflows"
        onClicked: root.customizeRequested()
    }
    GlassButton {
        objectName: "addFolderButton"
        prominent: true
        iconName: "plus"
        text: "Add folder"
        accent: root.accent
        enabled: !root.library.scanning
        onClicked: root.library.addFolder()
    }
}
