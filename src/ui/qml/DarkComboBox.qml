pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillfen

// A pop-up picker in the dark glass style: the list opens just below the field, as wide as
// it, with a highlight under the pointer or the arrow keys.
ComboBox {
    id: control
    implicitHeight: 28
    leftPadding: 10
    rightPadding: 26
    font.pixelSize: Style.callout

    contentItem: Text {
        text: control.displayText
        font: control.font
        color: Style.primaryText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Canvas {
        x: control.width - width - 10
        y: (control.height - height) / 2
        width: 9
        height: 5
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = Style.secondaryText
            ctx.lineWidth = 1.5
            ctx.beginPath()
            ctx.moveTo(0.5, 0.5)
            ctx.lineTo(width / 2, height - 0.5)
            ctx.lineTo(width - 0.5, 0.5)
            ctx.stroke()
        }
    }
    background: Rectangle {
        implicitWidth: 125
        radius: 6
        color: control.pressed || control.popup.visible ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.06)
        border.width: 1
        border.color: control.visualFocus ? Qt.rgba(1, 1, 1, 0.3) : Qt.rgba(1, 1, 1, 0.14)
    }
    delegate: ItemDelegate {
        id: option
        required property string modelData
        required property int index
        width: ListView.view ? ListView.view.width : control.width
        implicitHeight: 26
        leftPadding: 8
        topPadding: 0
        bottomPadding: 0
        text: modelData
        highlighted: control.highlightedIndex === index
        hoverEnabled: true
        contentItem: Text {
            text: option.modelData
            font: control.font
            color: Style.primaryText
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 6
            color: option.highlighted || option.hovered ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
        }
    }
    popup: Popup {
        objectName: "comboPopup"
        y: control.height + 4
        width: control.width
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        padding: 4
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
        }
        background: Rectangle {
            objectName: "comboPopupBackground"
            radius: 9
            color: Qt.rgba(0.13, 0.14, 0.19, 0.98)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
    }
}
