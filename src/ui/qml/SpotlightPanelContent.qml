pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillfen

// The quick-search panel's column: search row, divider, results (or the empty text), footer.
// SpotlightOverlay sets every required property from its own.
ColumnLayout {
    id: content
    required property SpotlightSearch spotlight
    required property SoundLibrary library
    required property color accent
    required property bool open
    required property bool reduceMotion
    // The result list's height limit.
    required property real maxListHeight
    readonly property int resultCount: spotlight ? spotlight.count : 0
    readonly property int highlighted: spotlight ? spotlight.index : -1
    readonly property alias list: list

    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 17
        spacing: 13
        SymbolIcon {
            name: "magnifyingglass"
            size: 23
            color: content.accent
        }
        // Shown only while open: it takes keyboard focus when it appears and gives it up when
        // it goes (not while the closed overlay is drawn to warm its shaders).
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            SearchEntry {
                objectName: "searchEntry"
                anchors.fill: parent
                visible: content.open
                text: content.spotlight ? content.spotlight.query : ""
                onEdited: t => content.spotlight.query = t
            }
        }
        AbstractButton {
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: implicitContentHeight + topPadding + bottomPadding
            objectName: "escButton"
            padding: 6
            focusPolicy: Qt.NoFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Close search"
            contentItem: Text {
                text: "esc"
                font.pixelSize: Style.caption
                font.weight: Font.DemiBold
                color: Style.secondaryText
            }
            background: Rectangle { radius: 6; color: Qt.rgba(1, 1, 1, 0.08) }
            onClicked: content.spotlight.close()
        }
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: Qt.rgba(1, 1, 1, 0.12)
        opacity: 0.5
    }
    Text {
        objectName: "emptyText"
        Layout.fillWidth: true
        Layout.margins: 18
        visible: content.resultCount === 0
        text: content.spotlight && content.spotlight.query === "" ? "Add a sample folder to start searching."
                                                                 : "No matching samples yet."
        font.pixelSize: Style.callout
        color: Style.secondaryText
    }
    ListView {
        id: list
        objectName: "resultList"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight + topMargin + bottomMargin,
                                         content.maxListHeight)
        visible: content.resultCount > 0
        clip: true
        spacing: 3
        topMargin: 8
        bottomMargin: 8
        leftMargin: 8
        rightMargin: 8
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        model: content.spotlight ? content.spotlight.results : null
        delegate: SearchResultRow {
            id: resultRow
            width: list.width - 16
            accent: content.accent
            highlighted: resultRow.index === content.highlighted
            onClicked: content.spotlight.choose(content.library, resultRow.sound)
        }
        NumberAnimation {
            id: scrollAnimation
            target: list
            property: "contentY"
            duration: 140
            easing.type: Easing.OutQuad
        }
        // Keeps the highlighted row in the vertical centre.
        function centre(i) {
            if (i < 0 || i >= count)
                return
            scrollAnimation.stop()
            const from = contentY
            positionViewAtIndex(i, ListView.Center)
            const to = contentY
            if (content.reduceMotion || from === to)
                return
            contentY = from
            scrollAnimation.from = from
            scrollAnimation.to = to
            scrollAnimation.start()
        }
    }
    Connections {
        target: content.spotlight
        function onIndexChanged() { list.centre(content.spotlight.index) }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 17
        Layout.rightMargin: 17
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        Text { text: "↑ ↓ navigate"; font.pixelSize: Style.caption2; color: Style.secondaryText }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "footerHint"
            text: content.library && content.library.analyzing ? "Analyzing audio…" : "Return to select"
            font.pixelSize: Style.caption2
            color: Style.secondaryText
        }
    }
}
