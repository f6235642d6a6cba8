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
    text: label + " \u2295"
    ToolTip.text: "Browse contacts & directory"
    ToolTip.visible: hovered
    ToolTip.delay: 600
    onClicked: pick()
}
