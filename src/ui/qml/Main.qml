// No "pragma ComponentBehavior: Bound" here: Qt 6.4 refuses to instantiate bound components
// through the Loaders below ("Cannot instantiate bound component outside its creation context").
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Quillfen

// The main window (LibraryView): header, workspace tabs and the three columns over the glowing
// background, with the keyboard controller, the quick-search overlay, the customization sheet and
// the message alert. The window's own decorations use the default mint; everything it contains
// gets the appearance's accent.
ApplicationWindow {
    id: window
    width: 1120
    height: 720
    minimumWidth: 760
    minimumHeight: 480
    visible: true
    title: Brand.name
    color: appearance.background

    readonly property color mint: Style.defaultMint
    readonly property color accent: appearance.color
    property bool showPanel: false
    readonly property WorkspaceTabs workspaceTabs: tabStore
    readonly property VexaAppearance appearance: appearanceStore
    readonly property SpotlightSearch spotlight: spotlightStore

    WorkspaceTabs { id: tabStore }
    VexaAppearance { id: appearanceStore }
    SpotlightSearch { id: spotlightStore }

    // Right after start-up (once the library is loaded) the quick search is made and drawn for a
    // moment all but transparent (and taking no input), so that the first F finds its items and
    // shaders ready; it stays made. Its first drawing costs a long frame; done later, it fell in the
    // middle of the user's first scrolling.
    property bool spotlightMade: false
    property bool spotlightWarming: false
    Timer {
        interval: 250
        running: !window.spotlightMade && !SoundLibrary.loading
        onTriggered: {
            window.spotlightMade = true
            window.spotlightWarming = true
            warmingEnd.start()
        }
    }
    Timer {
        id: warmingEnd
        interval: 250
        onTriggered: window.spotlightWarming = false
    }

    // The dark scheme for the standard controls (menus, alerts, tooltips), tinted with the accent.
    palette {
        window: Qt.rgba(0.13, 0.14, 0.19, 1)
        windowText: Style.primaryText
        base: Qt.rgba(0.1, 0.11, 0.15, 1)
        alternateBase: Qt.rgba(0.12, 0.13, 0.17, 1)
        text: Style.primaryText
        button: Qt.rgba(0.2, 0.21, 0.27, 1)
        buttonText: Style.primaryText
        brightText: "white"
        highlight: window.accent
        highlightedText: Style.onAccentInk
        toolTipBase: Qt.rgba(0.17, 0.18, 0.23, 1)
        toolTipText: Style.primaryText
        placeholderText: Style.tertiaryText
        light: Qt.rgba(1, 1, 1, 0.18)
        midlight: Qt.rgba(1, 1, 1, 0.12)
        mid: Qt.rgba(1, 1, 1, 0.09)
        dark: Qt.rgba(0, 0, 0, 0.4)
        shadow: "black"
    }

    Item {
        id: windowRoot
        anchors.fill: parent
        // Glass surfaces of the window blur its background.
        readonly property Item glassBackdrop: backgroundBlur.texture
        readonly property Item glassBackdropArea: background

        Item {
            id: scene
            anchors.fill: parent
            WindowBackground {
                id: background
                objectName: "windowBackground"
                anchors.fill: parent
                baseColor: window.appearance.background
            }
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                AppHeader {
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    Layout.topMargin: 14
                    Layout.bottomMargin: 14
                    library: SoundLibrary
                    accent: window.accent
                    onCustomizeRequested: window.showPanel = true
                }
                WorkspaceTabBar {
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    Layout.bottomMargin: 10
                    tabs: window.workspaceTabs
                    library: SoundLibrary
                    accent: window.accent
                }
                SplitView {
                    id: split
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.bottomMargin: 12
                    // A faint line that lights up under the pointer, with the resize cursor.
                    handle: Item {
                        id: splitHandle
                        implicitWidth: 5
                        implicitHeight: 5
                        readonly property bool lit: T.SplitHandle.pressed || T.SplitHandle.hovered
                        Rectangle {
                            anchors.centerIn: parent
                            width: 1
                            height: parent.height - 24
                            radius: 0.5
                            color: splitHandle.lit ? Style.faded(window.accent, 0.7)
                                                                                            : Qt.rgba(1, 1, 1, 0.07)
                        }
                        HoverHandler { cursorShape: Qt.SplitHCursor }
                    }
                    // The widths the user asked for (ideal until a divider is dragged); what is
                    // laid out is shrunk toward the minimums so the preview keeps its 320.
                    property real sidebarWanted: 195 + 3
                    property real browserWanted: 300
                    function fit() {
                        const room = width - 2 * 5 - previewColumn.SplitView.minimumWidth
                        const b = Math.min(browserWanted, Math.max(browserColumn.SplitView.minimumWidth, room - sidebarWanted))
                        const s = Math.min(sidebarWanted, Math.max(sidebarColumn.SplitView.minimumWidth, room - b))
                        sidebarColumn.SplitView.preferredWidth = s
                        browserColumn.SplitView.preferredWidth = b
                    }
                    onWidthChanged: fit()
                    onResizingChanged: {
                        if (resizing)
                            return
                        sidebarWanted = sidebarColumn.width
                        browserWanted = browserColumn.width
                        fit()
                    }
                    Component.onCompleted: fit()
                    Item {
                        id: sidebarColumn
                        objectName: "sidebarColumn"
                        SplitView.minimumWidth: 155 + 3
                        SplitView.preferredWidth: 195 + 3
                        SplitView.maximumWidth: 290 + 3
                        Sidebar {
                            anchors { fill: parent; rightMargin: 3 }
                            library: SoundLibrary
                        }
                    }
                    Item {
                        id: browserColumn
                        objectName: "browserColumn"
                        SplitView.minimumWidth: 225
                        SplitView.preferredWidth: 300
                        SplitView.maximumWidth: 480
                        SampleBrowser {
                            id: browser
                            anchors { fill: parent; margins: 16; rightMargin: 19 }
                            library: SoundLibrary
                            spotlight: window.spotlight
                            appearance: window.appearance
                            accent: window.accent
                        }
                    }
                    PreviewColumn {
                        id: previewColumn
                        objectName: "previewColumn"
                        SplitView.minimumWidth: 320
                        SplitView.fillWidth: true
                        library: SoundLibrary
                        accent: window.accent
                    }
                }
            }
        }

        GlassBlur {
            id: backgroundBlur
            anchors.fill: parent
            source: background
        }
        // Blurs what lies under the overlay and the sheet while either is shown.
        GlassBlur {
            id: sceneBlur
            anchors.fill: parent
            source: scene
            active: overlayHost.visible || sheet.visible
        }

        // Folders dragged in from the file manager join the library, as with Add folder.
        DropArea {
            id: folderDrop
            objectName: "folderDropArea"
            anchors.fill: parent
            keys: ["text/uri-list"]
            property bool bringsFolder: false
            onEntered: (drag) => {
                bringsFolder = SoundLibrary.holdsFolder(drag.urls)
                drag.accepted = bringsFolder
            }
            onExited: bringsFolder = false
            onDropped: (drop) => {
                bringsFolder = false
                SoundLibrary.addDroppedFolders(drop.urls)
                drop.accept(Qt.CopyAction)
            }
            Rectangle {
                objectName: "folderDropHighlight"
                anchors { fill: parent; margins: 8 }
                visible: folderDrop.containsDrag && folderDrop.bringsFolder
                radius: 18
                color: Style.faded(window.accent, 0.1)
                border.color: window.accent
                border.width: 2
                Text {
                    anchors.centerIn: parent
                    text: "Drop to add the folder to your library"
                    font.family: Style.roundedFamily
                    font.pixelSize: 20
                    font.bold: true
                    color: Style.primaryText
                }
            }
        }

        PlaybackKeyboard {
            width: 0
            height: 0
            pageRows: browser.pageRows
            onBrowsed: row => browser.reveal(row)
            library: SoundLibrary
            spotlight: window.spotlight
            appearance: window.appearance
        }

        Item {
            id: overlayHost
            objectName: "overlayHost"
            anchors.fill: parent
            readonly property Item glassBackdrop: sceneBlur.texture
            readonly property Item glassBackdropArea: scene
            readonly property bool open: window.spotlight.isOpen
            visible: opacity > 0
            enabled: open
            // 0.004 is drawn (above the renderer's cut-off) and one level of 255 at most.
            opacity: open ? 1 : window.spotlightWarming ? 0.004 : 0
            Behavior on opacity {
                enabled: !Motion.reduceMotion && !window.spotlightWarming
                SpringAnimation {
                    spring: Motion.springStiffness(0.3)
                    damping: Motion.springDamping(0.3, 0.86)
                    epsilon: 0.01
                }
            }
            Loader {
                anchors.fill: parent
                active: overlayHost.open || overlayHost.visible || window.spotlightMade
                sourceComponent: SpotlightOverlay {
                    spotlight: window.spotlight
                    warming: window.spotlightWarming
                    appearance: window.appearance
                    accent: window.accent
                }
            }
        }
    }

    Popup {
        id: sheet
        objectName: "sheetHost"
        parent: T.Overlay.overlay
        // Centred across; down, placed by the sheet's tallest form so that adding or removing
        // workflows never moves what is already under the pointer.
        x: Math.round((parent.width - width) / 2)
        y: Math.max(0, Math.round((parent.height - (panelLoader.panel ? panelLoader.panel.tallestHeight : height)) / 2))
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        visible: window.showPanel
        onClosed: window.showPanel = false
        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.32) }
        background: Item {}
        contentItem: Item {
            readonly property Item glassBackdrop: sceneBlur.texture
            readonly property Item glassBackdropArea: scene
            implicitWidth: panelLoader.implicitWidth
            implicitHeight: panelLoader.implicitHeight
            Loader {
                id: panelLoader
                // The loaded sheet, as its own type (the Loader's item is a plain object).
                readonly property CustomizationPanel panel: item as CustomizationPanel
                active: window.showPanel
                sourceComponent: CustomizationPanel {
                    appearance: window.appearance
                }
            }
            Connections {
                target: panelLoader.item
                ignoreUnknownSignals: true
                function onDismissRequested() { window.showPanel = false }
            }
        }
    }

    MessageAlert {
        library: SoundLibrary
    }

    // The folder chooser and save dialog where the desktop has no file chooser portal.
    WindowDialogHost {
        id: dialogHost
        dialog: fileChooser
    }
    FileChooserDialog {
        id: fileChooser
        host: dialogHost
        accent: window.accent
    }
}
