pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillfen

// The sheet that edits the look and the custom workflows. Every control reads the appearance
// store and every action calls one of its operations, which persist the change at once.
// "Done" and Escape emit dismissRequested; the window closes the sheet.
Rectangle {
    id: sheet
    property VexaAppearance appearance: null
    signal dismissRequested()
    // The sheet is opaque: glass inside it has nothing behind it to blur (the plain fill).
    readonly property Item glassBackdrop: null
    readonly property Item glassBackdropArea: null

    implicitWidth: 510
    width: 510
    implicitHeight: column.implicitHeight + 44
    // The height with the editor at its 340 cap: the window keeps the sheet's top where this
    // tallest form would have it, so added rows grow the sheet downward only.
    readonly property real tallestHeight: implicitHeight - scroller.height + editorCap
    readonly property real editorCap: 340
    color: Qt.rgba(0.08, 0.09, 0.15, 1)

    Shortcut {
        sequences: ["Escape"]
        enabled: sheet.visible
        onActivated: sheet.dismissRequested()
    }

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: sheet.width - 44
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            SymbolIcon { name: "sparkles"; size: 22; color: Style.lilac }
            Text {
                text: "Customize " + Brand.name
                font.family: Style.roundedFamily
                font.pixelSize: 22
                font.bold: true
                color: Style.lilac
            }
            Item { Layout.fillWidth: true }
            GlassButton {
                objectName: "doneButton"
                text: "Done"
                onClicked: sheet.dismissRequested()
            }
        }
        ScrollView {
            id: scroller
            objectName: "editorScroll"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(editor.implicitHeight + 8, sheet.editorCap)
            contentWidth: availableWidth
            // The 4-point insets above and below are part of what scrolls.
            contentHeight: editor.implicitHeight + 8
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            CustomizationEditor {
                id: editor
                y: 4
                // Room for the scroll bar, which lies over the content's right edge.
                width: scroller.availableWidth - 14
                appearance: sheet.appearance
            }
        }
    }
}
