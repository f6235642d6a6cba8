// A tooltip whose text is shown as written, never as markup: for texts that carry outside names
// (files, calendars) or that must read the same whatever they contain.
import QtQuick
import QtQuick.Controls

ToolTip {
    id: tip
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: tip.font
        color: tip.palette.toolTipText
    }
}
