pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// The browser column: "Samples" with rescan, the All / Favorites switch, the search bar that
// opens the quick search, the count with the order and the scan spinner, and the lazily built
// list of rows.
Item {
    id: root
    required property SoundLibrary library
    required property SpotlightSearch spotlight
    required property VexaAppearance appearance
    property color accent: Style.defaultMint
    // Rows the list shows at once (Page Up / Page Down move this many).
    readonly property int pageRows: Math.max(1, Math.floor(list.height / 52))

    // Scrolls just enough to show row (a selection moved by the keyboard).
    function reveal(row) {
        list.positionViewAtIndex(row, ListView.Contain)
    }

    Column {
        id: head
        anchors { left: parent.left; right: parent.right; top: parent.top }
        spacing: 12

        Item {
            width: parent.width
            height: rescan.implicitHeight
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Samples"
                font.family: Style.roundedFamily
                font.pixelSize: 20
                font.bold: true
                color: Style.primaryText
            }
            GlassButton {
                id: autoPlay
                objectName: "autoPlayToggle"
                anchors { right: rescan.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                checkable: true
                checked: root.library.preview.autoPlay
                prominent: checked
                iconName: "play.circle"
                // Only the icon where the column is narrow.
                text: root.width >= 250 ? "Auto-play" : ""
                font.pixelSize: Style.caption
                leftPadding: 10
                rightPadding: 10
                accent: root.accent
                toolTip: checked ? "Auto-play is on: a selected sample plays at once" : "Play each selected sample at once"
                Accessible.name: "Auto-play"
                Accessible.checkable: true
                Accessible.checked: checked
                onToggled: root.library.preview.autoPlay = checked
            }
            GlassButton {
                id: rescan
                objectName: "rescanButton"
                anchors.right: parent.right
                iconName: "arrow.clockwise"
                accent: root.accent
                toolTip: "Rescan folders"
                enabled: !root.library.scanning && root.library.folders.length > 0
                onClicked: root.library.rescan()
            }
        }
        FavoritesSwitch {
            width: parent.width
            library: root.library
        }
        AbstractButton {
            id: searchBar
            objectName: "searchBar"
            width: parent.width
            focusPolicy: Qt.TabFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Search samples"
            Accessible.description: "Opens the quick search (F)"
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            padding: 10
            background: Rectangle {
                radius: 11
                color: Qt.rgba(1, 1, 1, 0.07)
                FocusRing {
                    anchors.fill: parent
                    shapeRadius: 11
                    shown: searchBar.visualFocus
                    ringColor: root.accent
                }
            }
            contentItem: Item {
                implicitHeight: Math.max(hint.implicitHeight, keyCap.height)
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    SymbolIcon { name: "magnifyingglass"; size: Style.body; color: Style.secondaryText; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        id: hint
                        text: "Search samples…"
                        font.pixelSize: Style.body
                        color: Style.secondaryText
                    }
                }
                Rectangle {
                    id: keyCap
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    width: keyText.implicitWidth + 12
                    height: keyText.implicitHeight + 6
                    radius: 5
                    color: Qt.rgba(1, 1, 1, 0.09)
                    Text {
                        id: keyText
                        anchors.centerIn: parent
                        text: "F"
                        font.pixelSize: Style.caption
                        font.weight: Font.DemiBold
                        color: Style.primaryText
                    }
                }
            }
            onClicked: root.spotlight.open(root.library, root.appearance)
        }
        Item {
            width: parent.width
            height: Math.max(count.implicitHeight, spinner.height, sortButton.implicitHeight)
            Text {
                id: count
                objectName: "sampleCount"
                anchors.verticalCenter: parent.verticalCenter
                text: root.library.visibleCount === 1 ? "1 sample" : root.library.visibleCount + " samples"
                font.pixelSize: Style.caption
                font.weight: Font.Medium
                color: Style.secondaryText
            }
            // The list's order, kept per tab: name (the default), duration, tempo, key, date added.
            AbstractButton {
                id: sortButton
                objectName: "sortButton"
                readonly property var titles: ({ "name": "Name", "duration": "Duration", "bpm": "BPM",
                                                 "key": "Key", "added": "Date added" })
                readonly property string title: titles[root.library.sortOrder] || "Name"
                anchors { right: spinner.visible ? spinner.left : parent.right; rightMargin: spinner.visible ? 8 : 0
                          verticalCenter: parent.verticalCenter }
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                leftPadding: 6
                rightPadding: 6
                topPadding: 2
                bottomPadding: 2
                Accessible.name: "Sort by " + title
                contentItem: Text {
                    text: "Sort: " + sortButton.title + "  \u25BE"
                    font.pixelSize: Style.caption
                    font.weight: Font.Medium
                    color: sortButton.hovered ? Style.primaryText : Style.secondaryText
                }
                background: Rectangle {
                    radius: 6
                    color: sortButton.hovered || sortMenu.visible ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                }
                onClicked: sortMenu.popup(sortButton, 0, sortButton.height)
                Menu {
                    id: sortMenu
                    objectName: "sortMenu"
                    MenuItem {
                        objectName: "sortItem_name"
                        text: "Name"
                        checkable: true
                        checked: root.library.sortOrder === "name"
                        onTriggered: root.library.sortOrder = "name"
                    }
                    MenuItem {
                        objectName: "sortItem_duration"
                        text: "Duration"
                        checkable: true
                        checked: root.library.sortOrder === "duration"
                        onTriggered: root.library.sortOrder = "duration"
                    }
                    MenuItem {
                        objectName: "sortItem_bpm"
                        text: "BPM"
                        checkable: true
                        checked: root.library.sortOrder === "bpm"
                        onTriggered: root.library.sortOrder = "bpm"
                    }
                    MenuItem {
                        objectName: "sortItem_key"
                        text: "Key"
                        checkable: true
                        checked: root.library.sortOrder === "key"
                        onTriggered: root.library.sortOrder = "key"
                    }
                    MenuItem {
                        objectName: "sortItem_added"
                        text: "Date added"
                        checkable: true
                        checked: root.library.sortOrder === "added"
                        onTriggered: root.library.sortOrder = "added"
                    }
                }
            }
            // Eight dots, the bright one stepping four times a second: the window is redrawn a
            // few times during a scan instead of on every frame, as an animated indicator does.
            Item {
                id: spinner
                objectName: "scanSpinner"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                width: 16
                height: 16
                visible: root.library.scanning
                property int step: 0
                Timer {
                    interval: 250
                    repeat: true
                    running: spinner.visible
                    onTriggered: spinner.step = (spinner.step + 1) % 8
                }
                Repeater {
                    model: 8
                    Rectangle {
                        required property int index
                        width: 3
                        height: 3
                        radius: 1.5
                        x: spinner.width / 2 - 1.5 + 6 * Math.sin(index * Math.PI / 4)
                        y: spinner.height / 2 - 1.5 - 6 * Math.cos(index * Math.PI / 4)
                        color: root.accent
                        opacity: index === spinner.step ? 1 : 0.35
                    }
                }
            }
        }
    }

    // While the list holds the sounds nearest to one sample: a chip that names it and returns
    // to the previous list.
    Rectangle {
        id: similarChip
        objectName: "similarChip"
        visible: root.library.similarTitle !== ""
        anchors { left: parent.left; top: head.bottom; topMargin: 12 }
        width: Math.min(parent.width, chipRow.implicitWidth + 18)
        height: visible ? chipRow.implicitHeight + 10 : 0
        radius: height / 2
        color: Style.faded(root.accent, 0.16)
        border.width: 1
        border.color: Style.faded(root.accent, 0.45)
        Row {
            id: chipRow
            anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
            spacing: 6
            Text {
                objectName: "similarChipText"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, similarChip.parent.width - 48)
                elide: Text.ElideRight
                text: root.library.similarTitle
                font.pixelSize: Style.caption
                font.weight: Font.DemiBold
                color: Style.primaryText
            }
            AbstractButton {
                objectName: "similarChipClose"
                anchors.verticalCenter: parent.verticalCenter
                focusPolicy: Qt.NoFocus
                implicitWidth: 16
                implicitHeight: 16
                contentItem: SymbolIcon { name: "xmark"; size: 9; color: Style.primaryText }
                background: Rectangle { radius: 8; color: Qt.rgba(1, 1, 1, parent.hovered ? 0.18 : 0.08) }
                onClicked: root.library.similarTo = ""
            }
        }
    }

    // No add/remove/displaced transitions: list changes are never animated.
    ListView {
        id: list
        objectName: "soundList"
        anchors { left: parent.left; right: parent.right; top: similarChip.visible ? similarChip.bottom : head.bottom; bottom: parent.bottom; topMargin: 12 }
        clip: true
        spacing: 4
        model: root.library.visibleModel
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        ScrollBar.vertical: ScrollBar {}
        // One Tab stop for the whole list (the arrow keys move the selection window-wide).
        activeFocusOnTab: true
        keyNavigationEnabled: false
        Accessible.role: Accessible.List
        Accessible.name: "Samples"
        // A sample chosen in the quick search is scrolled into view once the list shows it.
        property string pendingScroll: ""
        function scrollToPending() {
            const i = root.library.visibleModel.rowOf(pendingScroll)
            if (i < 0)
                return
            positionViewAtIndex(i, ListView.Contain)
            pendingScroll = ""
        }
        Connections {
            target: root.library
            function onSelectedIDChanged() {
                if (root.spotlight.isOpen) {
                    list.pendingScroll = root.library.selectedID
                    Qt.callLater(list.scrollToPending)
                }
            }
            function onVisibleChanged() {
                if (list.pendingScroll !== "")
                    Qt.callLater(list.scrollToPending)
            }
        }
        delegate: SoundRow {
            id: row
            width: ListView.view.width - 6
            accent: root.accent
            selected: root.library.selectedID === path
            offline: root.library.offlineFolders.length > 0 && root.library.isOffline(path)
            onClicked: {
                TextEditing.end(row.Window.window)
                root.library.audition(path)
            }
            onContextMenuRequested: {
                rowMenu.path = path
                rowMenu.popup()
            }
        }
        // One menu for every row: the row that asked sets its path.
        Menu {
            id: rowMenu
            objectName: "rowMenu"
            property string path
            MenuItem {
                objectName: "showInFileManagerItem"
                text: "Show in file manager"
                onTriggered: root.library.showInFileManager(rowMenu.path)
            }
        }
        Text {
            objectName: "emptyListText"
            visible: list.count === 0
            width: parent.width
            padding: 10
            wrapMode: Text.Wrap
            text: root.library.loading ? "Loading library…"
                  : root.library.folders.length === 0 ? "Add a folder to get started."
                  : root.library.duplicatesOnly ? "No duplicates found."
                  : root.library.similarTitle !== "" ? "No similar sounds yet." : "No matching samples."
            font.pixelSize: Style.callout
            color: Style.secondaryText
        }
    }
    FocusRing {
        anchors.fill: list
        anchors.margins: -2
        shapeRadius: 11
        shown: list.activeFocus
        ringColor: Style.faded(root.accent, 0.6)
    }
}
