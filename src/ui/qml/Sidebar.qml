pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// The folder sidebar: WORKSPACE with "Library", FOLDERS with one item per library folder (each
// with "Remove from library" in its context menu), and the LOCAL LIBRARY footer.
Rectangle {
    id: root
    required property SoundLibrary library
    radius: 16
    color: Qt.rgba(1, 1, 1, 0.035)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.07)

    function lastComponent(path) {
        const trimmed = path.replace(/\/+$/, "")
        const i = trimmed.lastIndexOf("/")
        return i >= 0 && i < trimmed.length - 1 ? trimmed.substring(i + 1) : trimmed
    }

    Column {
        id: top
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 14
        SectionTitle { text: "WORKSPACE" }
        SidebarItem {
            objectName: "libraryItem"
            width: parent.width
            title: "Library"
            iconName: "square.stack.3d.up"
            active: root.library.folderFilter === "" && !root.library.duplicatesOnly
            onClicked: {
                root.library.duplicatesOnly = false
                root.library.similarTo = ""
                root.library.folderFilter = ""
            }
        }
        SidebarItem {
            objectName: "duplicatesItem"
            width: parent.width
            title: "Duplicates"
            iconName: "square.stack"
            active: root.library.duplicatesOnly
            onClicked: root.library.duplicatesOnly = true
        }
        SectionTitle {
            text: "FOLDERS"
            topPadding: 9
        }
    }
    ListView {
        id: folders
        objectName: "folderList"
        anchors { left: parent.left; right: parent.right; top: top.bottom; bottom: footer.top; margins: 16; topMargin: 14; bottomMargin: 14 }
        clip: true
        spacing: 5
        model: root.library.folders
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: folders.contentHeight > folders.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
        delegate: SidebarItem {
            id: folderItem
            required property string modelData
            objectName: "folderItem"
            width: ListView.view.width
            title: root.lastComponent(modelData)
            iconName: "folder"
            active: root.library.folderFilter === modelData && !root.library.duplicatesOnly
            offline: root.library.offlineFolders.indexOf(modelData) >= 0
            onClicked: {
                root.library.duplicatesOnly = false
                root.library.similarTo = ""
                root.library.folderFilter = modelData
            }
            TapHandler {
                id: rightTap
                acceptedButtons: Qt.RightButton
                onTapped: menu.popup(rightTap.point.position.x, rightTap.point.position.y)
            }
            DarkMenu {
                id: menu
                objectName: "folderMenu"
                DarkMenuItem {
                    objectName: "removeFolderItem"
                    text: "Remove from library"
                    onTriggered: root.library.removeFolder(folderItem.modelData)
                }
            }
        }
        Text {
            objectName: "noFoldersText"
            visible: folders.count === 0
            y: 6
            width: parent.width
            text: "Your folders appear here."
            wrapMode: Text.Wrap
            font.pixelSize: Style.callout
            color: Style.secondaryText
        }
    }
    Text {
        id: footer
        anchors { left: parent.left; bottom: parent.bottom; margins: 16 }
        text: "LOCAL LIBRARY"
        font.family: Style.roundedFamily
        font.pixelSize: 10
        font.bold: true
        font.letterSpacing: 1.2
        color: Style.secondaryText
    }
}
