// One online-meeting service of a meeting request: its checkbox, then while it is being made a
// busy line, once made its join link (opened in the browser only when it is an http(s) link), or
// its last error.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell

RowLayout {
    id: line
    property string title
    property bool checked
    property bool creating
    property string creatingText
    property string joinUrl
    property string error
    property color linkColor
    signal toggled(bool on)
    spacing: 6

    CheckBox {
        text: line.title
        checked: line.checked
        enabled: !line.creating
        onToggled: line.toggled(checked)
    }
    BusyMark { visible: line.creating }
    Label {
        textFormat: Text.PlainText
        visible: line.creating
        text: line.creatingText
        font.pixelSize: 11
        color: palette.placeholderText
    }
    Label {
        readonly property bool web: /^https?:\/\//i.test(line.joinUrl)
        visible: !line.creating && line.joinUrl.length > 0
        text: web ? "<a href=\"" + line.joinUrl.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;") + "\">"
                    + line.joinUrl.replace(/&/g, "&amp;").replace(/</g, "&lt;") + "</a>" : line.joinUrl
        textFormat: web ? Text.StyledText : Text.PlainText
        linkColor: line.linkColor
        font.pixelSize: 11
        onLinkActivated: (link) => Qt.openUrlExternally(link)
    }
    Label {
        textFormat: Text.PlainText
        visible: !line.creating && line.joinUrl.length === 0 && line.error.length > 0
        text: line.error
        font.pixelSize: 11
        color: AlertColour.on(palette)
    }
}
