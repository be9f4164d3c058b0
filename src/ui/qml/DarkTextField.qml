import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// A one-line field of the dark dialogs: primary text on a faint fill, its edge lit while it
// has the keyboard.
TextField {
    id: field
    cursorDelegate: TextCursor {}
    color: Style.primaryText
    placeholderTextColor: Style.tertiaryText
    selectionColor: Qt.rgba(1, 1, 1, 0.25)
    selectedTextColor: Style.primaryText
    font.pixelSize: Style.body
    background: Rectangle {
        implicitHeight: 28
        radius: 6
        color: Qt.rgba(1, 1, 1, 0.06)
        border.width: 1
        border.color: field.activeFocus ? Qt.rgba(1, 1, 1, 0.3) : Qt.rgba(1, 1, 1, 0.14)
    }
}
