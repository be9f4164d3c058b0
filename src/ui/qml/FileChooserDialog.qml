pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Quillfen

// The window's own folder chooser ("Add folder": one folder or several) and save dialog
// ("Export WAV": a name in a folder; only the WAV type), in the dark glass style, for desktops
// without a file chooser portal. WindowDialogHost opens it and waits for its report.
// The list: a click selects one row, Ctrl+click adds or removes one, Shift+click a range;
// double-click or Right opens a folder, Backspace or Left goes up. Return accepts.
Dialog {
    id: root
    required property WindowDialogHost host
    property color accent: Style.defaultMint
    objectName: "fileChooserDialog"

    property bool saving: false
    property string folder: ""
    property var entries: []
    // Rows chosen in the list (indices into entries), in the order chosen.
    property var selection: []
    property bool confirmingReplace: false
    property bool reported: false
    // The save target when Return is pressed: the name in the current folder, ending in ".wav".
    readonly property string target: saving && nameField.text.trim() !== ""
                                     ? host.withWavExtension(host.resolve(folder, nameField.text)) : ""

    modal: true
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(560, parent ? parent.width - 40 : 560)
    height: Math.min(460, parent ? parent.height - 40 : 460)
    padding: 16
    topPadding: 8
    closePolicy: Popup.CloseOnEscape
    focus: true
    title: saving ? "Export WAV" : "Add folder"
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.32) }
    background: Rectangle {
        objectName: "fileChooserBackground"
        radius: 12
        color: Qt.rgba(0.13, 0.14, 0.19, 0.98)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }
    header: Text {
        objectName: "fileChooserTitle"
        text: root.title
        leftPadding: 16
        topPadding: 14
        bottomPadding: 4
        font.pixelSize: Style.body
        font.bold: true
        color: Style.primaryText
    }

    function openFolders(start) {
        saving = false
        nameField.text = ""
        present(start)
        list.forceActiveFocus()
    }
    function openSave(start, name) {
        saving = true
        nameField.text = name
        present(start)
        nameField.forceActiveFocus()
        // The name without its extension is selected, so typing replaces it.
        const dot = name.lastIndexOf(".")
        nameField.select(0, dot > 0 ? dot : name.length)
    }
    function present(start) {
        reported = false
        go(start)
        open()
    }
    function go(path) {
        folder = path
        entries = host.entries(path, saving)
        selection = []
        confirmingReplace = false
        list.currentIndex = entries.length > 0 ? 0 : -1
        pathField.text = path
    }
    function goUp() { go(host.parentFolder(folder)) }
    function openRow(index) {
        if (index >= 0 && index < entries.length && entries[index].folder)
            go(entries[index].path)
    }
    function choose(index, modifiers) {
        if (index < 0 || index >= entries.length)
            return
        const row = entries[index]
        if (saving) {
            list.currentIndex = index
            if (!row.folder)
                nameField.text = row.name
            return
        }
        let chosen = selection.slice()
        if (modifiers & Qt.ControlModifier) {
            const at = chosen.indexOf(index)
            if (at >= 0)
                chosen.splice(at, 1)
            else
                chosen.push(index)
        } else if ((modifiers & Qt.ShiftModifier) && chosen.length > 0) {
            const from = chosen[chosen.length - 1]
            for (let i = Math.min(from, index); i <= Math.max(from, index); ++i)
                if (chosen.indexOf(i) < 0)
                    chosen.push(i)
        } else {
            chosen = [index]
        }
        selection = chosen
        list.currentIndex = index
    }
    function report(paths) {
        reported = true
        close()
        host.finish(true, paths)
    }
    function acceptChoice() {
        if (!saving) {
            const paths = selection.slice().sort((a, b) => a - b).map(i => entries[i].path)
            report(paths.length > 0 ? paths : [folder])
            return
        }
        if (target === "")
            return
        const typed = host.resolve(folder, nameField.text)
        if (host.isFolder(typed)) {
            go(typed)
            nameField.text = ""
            return
        }
        if (host.exists(target) && !confirmingReplace) {
            confirmingReplace = true
            return
        }
        report([target])
    }
    onClosed: {
        if (!reported) {
            reported = true
            host.finish(false, [])
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            GlassButton {
                objectName: "fileChooserUp"
                text: "Up"
                accent: root.accent
                enabled: root.host.parentFolder(root.folder) !== root.folder
                onClicked: root.goUp()
            }
            DarkTextField {
                id: pathField
                objectName: "fileChooserPath"
                Layout.fillWidth: true
                Accessible.name: "Folder"
                // Return goes to the typed folder and on to its list (in the save dialog, back
                // to the name).
                onAccepted: {
                    const to = root.host.resolve(root.folder, text)
                    if (!root.host.isFolder(to)) {
                        text = root.folder
                        return
                    }
                    root.go(to)
                    if (root.saving)
                        nameField.forceActiveFocus()
                    else
                        list.forceActiveFocus()
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.18)
            border.width: 1
            border.color: list.activeFocus ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(1, 1, 1, 0.08)
            ListView {
                id: list
                objectName: "fileChooserList"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: root.entries
                boundsBehavior: Flickable.StopAtBounds
                keyNavigationEnabled: true
                Accessible.role: Accessible.List
                Accessible.name: root.saving ? "Files" : "Folders"
                ScrollBar.vertical: ScrollBar {}
                Keys.onReturnPressed: root.acceptChoice()
                Keys.onEnterPressed: root.acceptChoice()
                Keys.onRightPressed: root.openRow(currentIndex)
                Keys.onLeftPressed: root.goUp()
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Backspace) {
                        root.goUp()
                        event.accepted = true
                    } else if (event.key === Qt.Key_Space) {
                        root.choose(currentIndex, Qt.ControlModifier)
                        event.accepted = true
                    }
                }
                onCurrentIndexChanged: {
                    // Moving with the arrow keys selects the row, as a click does.
                    if (activeFocus && root.selection.length <= 1 && currentIndex >= 0 && !root.saving
                            && root.selection.indexOf(currentIndex) < 0)
                        root.selection = [currentIndex]
                }
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    required property int index
                    readonly property bool chosen: root.selection.indexOf(index) >= 0
                    objectName: "fileChooserRow" + index
                    width: ListView.view.width - 10
                    height: 28
                    radius: 6
                    color: chosen ? Style.faded(root.accent, 0.22)
                                  : (rowMouse.containsMouse ? Qt.rgba(1, 1, 1, 0.07) : "transparent")
                    border.width: list.activeFocus && ListView.isCurrentItem ? 1 : 0
                    border.color: Style.faded(root.accent, 0.6)
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 8
                        SymbolIcon {
                            name: row.modelData.folder ? "folder" : "audio-file"
                            size: 14
                            color: row.modelData.folder ? Style.lilac : Style.secondaryText
                        }
                        Text {
                            objectName: "fileChooserRowName"
                            Layout.fillWidth: true
                            text: row.modelData.name
                            elide: Text.ElideMiddle
                            font.pixelSize: Style.callout
                            color: row.modelData.folder ? Style.primaryText : Style.secondaryText
                        }
                    }
                    MouseArea {
                        id: rowMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: mouse => {
                            list.forceActiveFocus()
                            root.choose(row.index, mouse.modifiers)
                        }
                        onDoubleClicked: root.openRow(row.index)
                    }
                }
                Text {
                    anchors.centerIn: parent
                    visible: root.entries.length === 0
                    text: root.saving ? "No folders or WAV files here." : "No folders here."
                    font.pixelSize: Style.callout
                    color: Style.secondaryText
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: root.saving
            spacing: 8
            Text { text: "Name"; font.pixelSize: Style.callout; color: Style.secondaryText }
            DarkTextField {
                id: nameField
                objectName: "fileChooserName"
                Layout.fillWidth: true
                Accessible.name: "File name"
                onTextEdited: root.confirmingReplace = false
                onAccepted: root.acceptChoice()
            }
            Text { text: "WAV audio"; font.pixelSize: Style.callout; color: Style.secondaryText }
        }
        Text {
            objectName: "fileChooserReplaceQuestion"
            Layout.fillWidth: true
            visible: root.confirmingReplace
            wrapMode: Text.Wrap
            text: "“" + root.target.substring(root.target.lastIndexOf("/") + 1)
                  + "” already exists. Press Replace to overwrite it."
            font.pixelSize: Style.callout
            color: Style.primaryText
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                visible: !root.saving
                text: root.selection.length > 1 ? root.selection.length + " folders chosen"
                      : (root.selection.length === 1 ? "1 folder chosen" : "Adds the folder shown")
                font.pixelSize: Style.caption
                color: Style.secondaryText
            }
            Item { Layout.fillWidth: true; visible: root.saving }
            GlassButton {
                objectName: "fileChooserCancel"
                text: "Cancel"
                accent: root.accent
                onClicked: root.close()
            }
            GlassButton {
                objectName: "fileChooserAccept"
                prominent: true
                accent: root.accent
                text: root.saving ? (root.confirmingReplace ? "Replace" : "Export") : "Add"
                enabled: !root.saving || root.target !== ""
                onClicked: root.acceptChoice()
            }
        }
    }
}
