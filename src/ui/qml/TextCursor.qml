pragma ComponentBehavior: Bound
import QtQuick
import Quillfen

// The text cursor of the window's fields: it blinks at the desktop's flash rate, and after ten
// seconds without typing or moving it stays lit, as desktop text fields do to save power, so an
// idle window draws no frames. Set as a field's cursorDelegate; the field places it.
Rectangle {
    id: cursor
    // The field this cursor belongs to (the delegate's parent: a TextInput or TextEdit, both
    // with cursorVisible, so untyped here).
    readonly property var field: parent
    readonly property var hints: Qt.styleHints
    readonly property bool shown: field !== null && field.cursorVisible
    property bool lit: true
    property bool resting: false

    width: 2
    color: Style.primaryText
    visible: shown && lit

    function wake() {
        lit = true
        resting = false
        blink.restart()
        rest.restart()
    }
    Timer {
        id: blink
        interval: Math.max(cursor.hints.cursorFlashTime / 2, 1)
        repeat: true
        running: cursor.shown && !cursor.resting && cursor.hints.cursorFlashTime > 0
        onTriggered: cursor.lit = !cursor.lit
    }
    Timer {
        id: rest
        interval: 10000
        running: cursor.shown && !cursor.resting
        onTriggered: {
            cursor.resting = true
            cursor.lit = true
        }
    }
    onShownChanged: wake()
    Connections {
        target: cursor.field
        ignoreUnknownSignals: true
        function onTextChanged() { cursor.wake() }
        function onCursorPositionChanged() { cursor.wake() }
    }
}
