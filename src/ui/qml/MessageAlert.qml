import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Quillfen

// The library's one-line messages as an alert titled "Quillfen". "OK", Escape or any other way
// of closing it clears the message; a later message shows it again.
Dialog {
    id: root
    required property SoundLibrary library
    objectName: "messageAlert"
    title: Brand.name
    modal: true
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(360, parent ? parent.width - 40 : 360)
    closePolicy: Popup.CloseOnEscape
    standardButtons: Dialog.Ok
    focus: true
    // The window's dark glass style: a rounded, lightly bordered panel.
    background: Rectangle {
        radius: 12
        color: Qt.rgba(0.13, 0.14, 0.19, 0.98)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.32) }

    Label {
        objectName: "messageText"
        // Return and Enter press the default "OK", as in any desktop alert.
        focus: true
        Keys.onReturnPressed: root.accept()
        Keys.onEnterPressed: root.accept()
        width: root.availableWidth
        wrapMode: Text.Wrap
        text: root.library.message
    }

    function sync() {
        if (library.message !== "")
            open()
        else
            close()
    }
    onClosed: library.message = ""
    Connections {
        target: root.library
        function onMessageChanged() { root.sync() }
    }
    Component.onCompleted: sync()
}
