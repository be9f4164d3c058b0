import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillfen

// (Unbound: Qt 6.4 refuses to create a bound Loader component outside its context.)
// The card from which the rendered trim range is dragged out as a file, with the renderer's
// state (nothing to render, preparing, ready) and, below it, the render error.
Column {
    id: handle
    property TrimDragRenderer renderer: null
    property color mint: Style.defaultMint
    readonly property bool hasUrl: renderer !== null && renderer.url.toString() !== ""
    readonly property bool preparing: renderer !== null && renderer.preparing
    readonly property string error: renderer ? renderer.error : ""

    spacing: 12

    Rectangle {
        id: card
        objectName: "dragCard"
        width: handle.width
        implicitHeight: row.implicitHeight + 24
        radius: 11
        color: Style.faded(handle.mint, 0.09)
        border.width: 1
        border.color: Style.faded(handle.mint, 0.25)

        RowLayout {
            id: row
            x: 12
            y: 12
            width: card.width - 24
            spacing: 9
            SymbolIcon {
                objectName: "dragIcon"
                name: handle.hasUrl ? "waveform" : "arrow.triangle.2.circlepath"
                size: 16
                color: handle.mint
            }
            Text {
                objectName: "dragText"
                Layout.fillWidth: true
                elide: Text.ElideRight
                text: handle.hasUrl ? "Drag trimmed WAV to DAW or folder"
                                    : (handle.preparing ? "Preparing trimmed WAV…" : "Select a sample to enable dragging")
                font.pixelSize: Style.callout
                font.weight: Font.Medium
                color: handle.hasUrl || handle.preparing ? Style.primaryText : Style.secondaryText
            }
            Spinner {
                objectName: "dragSpinner"
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                color: handle.mint
                running: handle.preparing
            }
            SymbolIcon {
                objectName: "dragGrip"
                visible: handle.hasUrl
                name: "line.3.horizontal"
                size: 14
                color: Style.secondaryText
            }
        }
        Loader {
            anchors.fill: parent
            active: handle.hasUrl
            sourceComponent: FileDragSource {
                objectName: "dragSource"
                url: handle.renderer.url
                Accessible.role: Accessible.Button
                Accessible.name: "Drag trimmed WAV"
                Accessible.description: "Drag the rendered WAV into a compatible DAW or file manager folder"
                HoverHandler { id: hover }
                ToolTip.visible: hover.hovered && !tracking
                ToolTip.delay: 700
                ToolTip.text: "Drag the rendered WAV into a compatible DAW or file manager folder"
            }
        }
    }
    Text {
        objectName: "dragError"
        width: handle.width
        visible: handle.error !== ""
        text: "Could not prepare WAV: " + handle.error
        wrapMode: Text.Wrap
        font.pixelSize: Style.caption
        color: "orange"
    }
}
