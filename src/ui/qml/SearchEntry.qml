pragma ComponentBehavior: Bound
import QtQuick
import Quillfen

// The quick search's borderless field: 22-point medium white text over a 20-point placeholder.
// It reports every edit through `edited`, follows outside changes of `text` without disturbing
// typing, and takes keyboard focus one turn after it is shown.
Item {
    id: entry
    property string text: ""
    signal edited(string text)
    readonly property alias input: input

    implicitHeight: 34

    TextInput {
        id: input
        objectName: "searchInput"
        Accessible.role: Accessible.EditableText
        Accessible.name: "Search samples"
        Accessible.searchEdit: true
        cursorDelegate: TextCursor {}
        anchors.fill: parent
        verticalAlignment: TextInput.AlignVCenter
        font.pixelSize: 22
        font.weight: Font.Medium
        color: "white"
        selectionColor: Qt.rgba(1, 1, 1, 0.25)
        clip: true
        text: entry.text
        onTextEdited: entry.edited(text)
    }
    // Outside changes (the reset on open) reach the field; equal texts are left alone.
    onTextChanged: {
        if (input.text !== text)
            input.text = text
    }
    Text {
        anchors.fill: parent
        verticalAlignment: Text.AlignVCenter
        visible: input.text === ""
        text: "Search samples or describe a sound…"
        font.pixelSize: 20
        color: Style.secondaryText
        elide: Text.ElideRight
    }
    function focusSoon() {
        Qt.callLater(() => {
            if (entry.visible && entry.Window.window)
                input.forceActiveFocus()
        })
    }
    Component.onCompleted: focusSoon()
    onVisibleChanged: {
        if (visible)
            focusSoon()
        else
            input.focus = false
    }
}
