pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Quillfen

// The colour dialog in the dark glass style: a saturation × brightness field, a hue bar, an
// opacity bar and the colour as hex text (#RRGGBB, or #AARRGGBB with opacity). "OK" (or Return
// in the hex field) accepts `selectedColor`; "Cancel" and Escape leave it unused.
Dialog {
    id: root
    objectName: "colorDialog"
    property color selectedColor: "white"
    property color accent: Style.defaultMint
    // The colour being edited, kept as HSV so that hue survives grey and black.
    property real hue: 0
    property real saturation: 0
    property real brightness: 1
    property real alpha: 1
    property bool editing: false

    modal: true
    anchors.centerIn: T.Overlay.overlay
    width: 320
    padding: 16
    topPadding: 8
    closePolicy: Popup.CloseOnEscape
    focus: true
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.32) }
    background: Rectangle {
        objectName: "colorDialogBackground"
        radius: 12
        color: Qt.rgba(0.13, 0.14, 0.19, 0.98)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }
    header: Text {
        objectName: "colorDialogTitle"
        text: root.title
        leftPadding: 16
        topPadding: 14
        bottomPadding: 4
        font.pixelSize: Style.body
        font.bold: true
        color: Style.primaryText
    }

    function hexOf(c) {
        const two = v => ("0" + Math.round(v * 255).toString(16)).slice(-2)
        return "#" + (c.a < 1 ? two(c.a) : "") + two(c.r) + two(c.g) + two(c.b)
    }
    function syncFromColor() {
        if (editing)
            return
        // Grey has no hue (-1): the last one stays.
        if (selectedColor.hsvHue >= 0 && selectedColor.hsvSaturation > 0)
            hue = selectedColor.hsvHue
        saturation = selectedColor.hsvSaturation
        brightness = selectedColor.hsvValue
        alpha = selectedColor.a
        hexField.text = hexOf(selectedColor)
    }
    function edit() {
        editing = true
        selectedColor = Qt.hsva(hue, saturation, brightness, alpha)
        editing = false
        hexField.text = hexOf(selectedColor)
    }
    // Whether the text is a colour the hex field takes; if so it becomes the selected colour.
    function applyHex(text) {
        if (!/^#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(text.trim()))
            return false
        selectedColor = text.trim()
        return true
    }
    onSelectedColorChanged: syncFromColor()
    onAboutToShow: syncFromColor()

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        Item {
            objectName: "colorField"
            Layout.fillWidth: true
            Layout.preferredHeight: 150
            Rectangle {
                anchors.fill: parent
                radius: 6
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "white" }
                    GradientStop { position: 1; color: Qt.hsva(root.hue, 1, 1, 1) }
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 6
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.14)
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: "black" }
                }
            }
            Rectangle {
                x: root.saturation * parent.width - width / 2
                y: (1 - root.brightness) * parent.height - height / 2
                width: 12
                height: 12
                radius: 6
                color: "transparent"
                border.width: 2
                border.color: root.brightness > 0.5 && root.saturation < 0.5 ? "black" : "white"
            }
            MouseArea {
                anchors.fill: parent
                function pick(mouse) {
                    root.saturation = Math.max(0, Math.min(1, mouse.x / width))
                    root.brightness = 1 - Math.max(0, Math.min(1, mouse.y / height))
                    root.edit()
                }
                onPressed: mouse => pick(mouse)
                onPositionChanged: mouse => pick(mouse)
            }
        }
        Rectangle {
            objectName: "hueBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 14
            radius: 7
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0 / 6; color: Qt.hsva(0 / 6, 1, 1, 1) }
                GradientStop { position: 1 / 6; color: Qt.hsva(1 / 6, 1, 1, 1) }
                GradientStop { position: 2 / 6; color: Qt.hsva(2 / 6, 1, 1, 1) }
                GradientStop { position: 3 / 6; color: Qt.hsva(3 / 6, 1, 1, 1) }
                GradientStop { position: 4 / 6; color: Qt.hsva(4 / 6, 1, 1, 1) }
                GradientStop { position: 5 / 6; color: Qt.hsva(5 / 6, 1, 1, 1) }
                GradientStop { position: 6 / 6; color: Qt.hsva(0, 1, 1, 1) }
            }
            Rectangle {
                x: root.hue * parent.width - width / 2
                y: -2
                width: 6
                height: parent.height + 4
                radius: 3
                color: "transparent"
                border.width: 2
                border.color: "white"
            }
            MouseArea {
                anchors.fill: parent
                function pick(mouse) {
                    root.hue = Math.max(0, Math.min(0.999, mouse.x / width))
                    root.edit()
                }
                onPressed: mouse => pick(mouse)
                onPositionChanged: mouse => pick(mouse)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text { text: "Opacity"; font.pixelSize: Style.callout; color: Style.secondaryText }
            Rectangle {
                objectName: "opacityBar"
                Layout.fillWidth: true
                Layout.preferredHeight: 14
                radius: 7
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.14)
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.hsva(root.hue, root.saturation, root.brightness, 0) }
                    GradientStop { position: 1; color: Qt.hsva(root.hue, root.saturation, root.brightness, 1) }
                }
                Rectangle {
                    x: root.alpha * parent.width - width / 2
                    y: -2
                    width: 6
                    height: parent.height + 4
                    radius: 3
                    color: "transparent"
                    border.width: 2
                    border.color: "white"
                }
                MouseArea {
                    anchors.fill: parent
                    function pick(mouse) {
                        root.alpha = Math.max(0, Math.min(1, mouse.x / width))
                        root.edit()
                    }
                    onPressed: mouse => pick(mouse)
                    onPositionChanged: mouse => pick(mouse)
                }
            }
            Text {
                text: Math.round(root.alpha * 100) + " %"
                font.pixelSize: Style.callout
                color: Style.primaryText
                Layout.preferredWidth: 36
                horizontalAlignment: Text.AlignRight
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                objectName: "colorPreview"
                implicitWidth: 44
                implicitHeight: 28
                radius: 6
                color: root.selectedColor
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.2)
            }
            Text { text: "Hex"; font.pixelSize: Style.callout; color: Style.secondaryText }
            DarkTextField {
                id: hexField
                objectName: "colorHexField"
                Layout.fillWidth: true
                Accessible.name: "Hex colour"
                font.family: "monospace"
                onAccepted: {
                    if (root.applyHex(text))
                        root.accept()
                }
                onEditingFinished: {
                    if (!root.applyHex(text))
                        text = root.hexOf(root.selectedColor)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            GlassButton {
                objectName: "colorDialogCancel"
                text: "Cancel"
                accent: root.accent
                onClicked: root.reject()
            }
            GlassButton {
                objectName: "colorDialogOk"
                text: "OK"
                prominent: true
                accent: root.accent
                onClicked: root.accept()
            }
        }
    }
}
