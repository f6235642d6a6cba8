// An icon-only command of the mail toolbar with its hover tip and help text.
import QtQuick
import QtQuick.Controls

ToolButton {
    id: button
    property string symbol
    property string tip
    property string help
    text: symbol
    leftPadding: 4
    rightPadding: 4
    topPadding: 3
    bottomPadding: 3
    font.pixelSize: 14
    Accessible.name: tip
    Accessible.description: help
    ToolTip.text: tip
    ToolTip.visible: hovered
    ToolTip.delay: 600
}
