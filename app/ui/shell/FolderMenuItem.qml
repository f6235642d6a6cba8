import QtQuick
import QtQuick.Controls

// A menu entry named after a folder: the name comes from the server, so it is shown as plain
// text (the style's own label would take markup in it for rich text).
MenuItem {
    id: item
    contentItem: Label {
        leftPadding: item.indicator && item.checkable ? item.indicator.width + item.spacing : 0
        text: item.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: item.enabled ? item.palette.windowText : item.palette.placeholderText
    }
}
