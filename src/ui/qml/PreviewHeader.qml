pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Quillfen

// "PREVIEW" with the playing meter, the selectable sample name, "EXT  ·  m:ss" with the tempo
// and key chips once measured, and the star.
RowLayout {
    id: header
    property color accent: Style.defaultMint
    property SoundLibrary library: null
    property AudioPreview preview: null
    property var sound: undefined

    Column {
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        spacing: 5
        // A right click on the name or its line below: where the file is.
        TapHandler {
            acceptedButtons: Qt.RightButton
            enabled: header.sound !== undefined && header.sound !== null
            onTapped: previewMenu.popup()
        }
        Menu {
            id: previewMenu
            objectName: "previewMenu"
            MenuItem {
                objectName: "previewShowInFileManagerItem"
                text: "Show in file manager"
                onTriggered: header.library.showInFileManager(header.sound.path)
            }
        }
        Row {
            // As tall with the meter as without it: playback must not move the panel.
            height: Math.max(previewLabel.implicitHeight, meter.implicitHeight)
            spacing: 8
            Text {
                id: previewLabel
                anchors.verticalCenter: parent.verticalCenter
                text: "PREVIEW"
                font.pixelSize: 10
                font.bold: true
                font.letterSpacing: 1.4
                color: header.accent
            }
            PlayingMeter {
                id: meter
                anchors.verticalCenter: parent.verticalCenter
                mint: header.accent
                playing: header.preview ? header.preview.playing : false
            }
        }
        TextEdit {
            objectName: "sampleName"
            width: parent.width
            text: header.sound ? header.sound.name : ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: Style.roundedFamily
            font.pixelSize: 25
            font.bold: true
            color: Style.primaryText
            selectionColor: Style.faded(header.accent, 0.4)
        }
        Row {
            spacing: 8
            Text {
                objectName: "subtitle"
                anchors.verticalCenter: parent.verticalCenter
                text: (header.sound ? header.sound.ext : "") + "  ·  "
                      + TimeFormat.time(header.preview ? header.preview.duration : 0)
                font.pixelSize: Style.caption
                color: Style.secondaryText
            }
            TraitChip {
                objectName: "previewBpm"
                anchors.verticalCenter: parent.verticalCenter
                text: header.sound ? header.sound.bpmChip : ""
                accent: header.accent
                pixelSize: Style.caption
            }
            TraitChip {
                objectName: "previewKey"
                anchors.verticalCenter: parent.verticalCenter
                text: header.sound ? header.sound.keyChip : ""
                accent: header.accent
                pixelSize: Style.caption
            }
        }
    }
    GlassButton {
        objectName: "similarButton"
        Layout.alignment: Qt.AlignTop
        accent: header.accent
        text: "Similar"
        toolTip: "Show similar sounds (S)"
        enabled: header.sound !== undefined && header.sound !== null
        onClicked: header.library.showSimilar()
    }
    GlassButton {
        objectName: "favoriteButton"
        Layout.alignment: Qt.AlignTop
        accent: header.accent
        readonly property bool favorite: header.sound ? header.sound.favorite : false
        iconName: favorite ? "star.fill" : "star"
        contentItem: SymbolIcon {
            name: parent.iconName
            size: Style.callout + 2
            color: parent.favorite ? Style.starYellow : Style.primaryText
        }
        toolTip: "Toggle favorite"
        accessibleName: favorite ? "Remove from favorites" : "Add to favorites"
        onClicked: header.library.toggleFavorite()
    }
}
