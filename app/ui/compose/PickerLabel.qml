// The label of a recipient row that opens the address picker for that row.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ToolButton {
    id: button
    property string label
    signal pick()
    Layout.alignment: Qt.AlignLeft | Qt.AlignTop
    flat: true
    text: label
    // The icon says it opens a list to choose from.
    icon.name: "list-add"
    icon.source: "qrc:/TovrinMail/Shell/icons/list-add.svg"
    icon.color: palette.buttonText
    icon.width: 12
    icon.height: 12
    ToolTip.text: "Browse contacts & directory"
    ToolTip.visible: hovered
    ToolTip.delay: 600
    onClicked: pick()
}
