pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import Quillfen

ApplicationWindow {
    id: window
    width: 1120
    height: 720
    minimumWidth: 760
    minimumHeight: 480
    visible: true
    title: "Quillfen"
    color: "#0d0f14"

    ListView {
        anchors.fill: parent
        model: SoundLibrary.visibleModel
        delegate: Text {
            required property string name
            text: name
            color: "white"
        }
    }
}
