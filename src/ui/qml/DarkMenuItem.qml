import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// A context-menu entry: primary text, an accent-tinted highlight under the pointer or keys.
MenuItem {
    id: item
    leftPadding: 10
    rightPadding: 10
    topPadding: 6
    bottomPadding: 6
    implicitHeight: 28
    contentItem: Text {
        text: item.text
        font.pixelSize: Style.callout
        color: Style.primaryText
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 6
        color: item.highlighted ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
    }
}
