import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// A context menu in the window's dark glass style.
Menu {
    id: menu
    padding: 5
    background: Rectangle {
        implicitWidth: 190
        radius: 9
        color: Qt.rgba(0.13, 0.14, 0.19, 0.98)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }
}
