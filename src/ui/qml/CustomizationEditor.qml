pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillfen

// The customization sheet's scrolling content: themes, the two colour pickers, the workflow
// add row and one row per workflow.
ColumnLayout {
    id: editor
    property VexaAppearance appearance: null
    spacing: 14

    Text { text: "Themes"; font.pixelSize: Style.body; font.bold: true; color: Style.primaryText }
    Row {
        spacing: 8
        Repeater {
            model: editor.appearance ? editor.appearance.themes : []
            GlassButton {
                required property string modelData
                objectName: "theme" + modelData
                text: modelData
                onClicked: editor.appearance.applyTheme(modelData)
            }
        }
    }
    ColorPickerRow {
        objectName: "accentPicker"
        title: "Accent color"
        color: editor.appearance ? editor.appearance.customColor : Style.defaultMint
        onPicked: c => editor.appearance.setColor(c)
    }
    ColorPickerRow {
        objectName: "backgroundPicker"
        title: "Background color"
        color: editor.appearance ? editor.appearance.customBackground : Style.defaultBackground
        onPicked: c => editor.appearance.setBackground(c)
    }
    Text { text: "Custom workflows"; font.pixelSize: Style.body; font.bold: true; color: Style.primaryText }
    Text {
        text: "Create a search phrase that matches a sound character."
        font.pixelSize: Style.caption
        color: Style.secondaryText
    }
    RowLayout {
        Layout.fillWidth: true
        TextField {
            id: nameField
            objectName: "workflowNameField"
            Accessible.name: "Workflow name"
            cursorDelegate: TextCursor {}
            Layout.fillWidth: true
            placeholderText: "e.g. Trailer hits"
            text: editor.appearance ? editor.appearance.workflowName : ""
            onTextEdited: editor.appearance.workflowName = text
            onAccepted: focus = false
            color: Style.primaryText
            placeholderTextColor: Style.tertiaryText
            font.pixelSize: Style.body
            background: Rectangle {
                radius: 6
                color: Qt.rgba(1, 1, 1, 0.06)
                border.width: 1
                border.color: nameField.activeFocus ? Qt.rgba(1, 1, 1, 0.3) : Qt.rgba(1, 1, 1, 0.14)
            }
        }
        DarkComboBox {
            objectName: "characterPicker"
            Layout.preferredWidth: 125
            model: editor.appearance ? editor.appearance.characters : []
            // count: found again once the model has its rows.
            currentIndex: editor.appearance && count > 0 ? find(editor.appearance.character) : 0
            onActivated: i => editor.appearance.character = editor.appearance.characters[i]
            Accessible.name: "Character"
        }
        GlassButton {
            objectName: "addWorkflowButton"
            text: "Add"
            onClicked: editor.appearance.addWorkflow()
        }
    }
    Repeater {
        objectName: "workflowRows"
        model: editor.appearance ? editor.appearance.workflows : null
        RowLayout {
            id: wfRow
            required property string workflowId
            required property string name
            required property string character
            required property int index
            objectName: "workflowRow" + index
            Layout.fillWidth: true
            Text { text: wfRow.name; font.pixelSize: Style.callout; color: Style.primaryText }
            Text { text: "· " + wfRow.character; font.pixelSize: Style.callout; color: Style.secondaryText }
            Item { Layout.fillWidth: true }
            AbstractButton {
                id: deleteButton
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                objectName: "deleteWorkflow" + wfRow.index
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Delete " + wfRow.name
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.text: "Delete workflow"
                ToolTip.delay: 700
                contentItem: SymbolIcon { name: "trash"; size: 14; color: Style.secondaryText }
                background: FocusRing { shapeRadius: 4; shown: deleteButton.visualFocus }
                onClicked: editor.appearance.removeWorkflow(wfRow.workflowId)
            }
        }
    }
}
