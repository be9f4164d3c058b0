pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillfen

// The tag field bound to the library's tag text, saved with "Save" or Return, and the sample's
// full path as selectable text.
ColumnLayout {
    id: tags
    property SoundLibrary library: null
    property var sound: undefined

    spacing: 10

    Row {
        spacing: 6
        SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "tag"; size: 15; color: Style.primaryText }
        Text { text: "Tags"; font.pixelSize: Style.body; font.bold: true; color: Style.primaryText }
    }
    RowLayout {
        Layout.fillWidth: true
        TextField {
            id: field
            objectName: "tagField"
            cursorDelegate: TextCursor {}
            Accessible.name: "Tags"
            Layout.fillWidth: true
            placeholderText: "Add comma-separated tags"
            text: tags.library ? tags.library.tagText : ""
            onTextEdited: tags.library.tagText = text
            onAccepted: tags.library.saveTags()
            color: Style.primaryText
            placeholderTextColor: Style.tertiaryText
            font.pixelSize: Style.body
            background: Rectangle {
                radius: 6
                color: Qt.rgba(1, 1, 1, 0.06)
                border.width: 1
                border.color: field.activeFocus ? Qt.rgba(1, 1, 1, 0.3) : Qt.rgba(1, 1, 1, 0.14)
            }
        }
        GlassButton {
            objectName: "saveTagsButton"
            text: "Save"
            onClicked: tags.library.saveTags()
        }
    }
    TextEdit {
        objectName: "pathLabel"
        Layout.fillWidth: true
        text: tags.sound ? tags.sound.path : ""
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        font.pixelSize: Style.caption
        color: Style.secondaryText
    }
}
