// "Account color": a swatch of the colour that opens the colour dialog, opacity offered. The
// account keeps the colour's red, green and blue (its stored form has no opacity).
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

RowLayout {
    id: picker
    property color colour
    // Hover help of the row ("" : none).
    property string help: ""
    signal picked(color value)
    readonly property alias dialog: dialog
    spacing: 8

    Label {
        text: "Account color"
        ToolTip.text: picker.help
        ToolTip.visible: picker.help.length > 0 && labelHover.hovered
        HoverHandler { id: labelHover }
    }
    Button {
        objectName: "accountColourButton"
        text: "Account color"
        Accessible.name: text
        ToolTip.text: picker.help.length > 0 ? picker.help : "Choose the account\u2019s color"
        ToolTip.visible: hovered
        onClicked: dialog.open()
        contentItem: Rectangle {
            implicitWidth: 40
            implicitHeight: 18
            radius: 4
            color: picker.colour
            border.width: 1
            border.color: palette.mid
        }
    }
    ColorDialog {
        id: dialog
        objectName: "accountColourDialog"
        title: "Account color"
        selectedColor: picker.colour
        options: ColorDialog.ShowAlphaChannel
        onAccepted: picker.picked(selectedColor)
    }
}
