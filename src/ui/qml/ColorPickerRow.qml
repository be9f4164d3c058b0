pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillfen

// A titled colour well; clicking it opens the dark colour dialog, with opacity. Shows `color` and
// reports the chosen colour through `picked`.
RowLayout {
    id: picker
    property string title
    property color color
    signal picked(color c)
    readonly property alias dialog: dialog

    Text { text: picker.title; font.pixelSize: Style.body; color: Style.primaryText; Layout.fillWidth: true }
    AbstractButton {
        objectName: "colorWell"
        implicitWidth: 44
        implicitHeight: 24
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Button
        Accessible.name: picker.title
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: Rectangle {
            radius: 6
            color: "#3a3a44"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.2)
            Rectangle {
                objectName: "swatch"
                anchors.fill: parent
                anchors.margins: 3
                radius: 4
                color: picker.color
            }
        }
        onClicked: {
            dialog.selectedColor = picker.color
            dialog.open()
        }
    }
    GlassColorDialog {
        id: dialog
        title: picker.title
        onAccepted: picker.picked(selectedColor)
    }
}
