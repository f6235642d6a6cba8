// One labelled address row: collapsed to one line (middle-truncated), open as a scrolling list
// of at most 280 pixels with one selectable address per line.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: row
    objectName: "addressRow-" + label
    property string identity
    property string label
    property string combined
    property var addresses: []
    property bool open: false
    signal toggled()
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        ToolButton {
            objectName: "disclosure"
            text: row.open ? "\u25BE" : "\u25B8"
            padding: 0
            onClicked: row.toggled()
        }
        Label {
            textFormat: Text.PlainText
            Layout.minimumWidth: 72
            text: row.label
            color: palette.placeholderText
        }
        Label {
            objectName: "combinedLabel"
            Layout.fillWidth: true
            text: row.combined
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
    }
    ScrollView {
        objectName: "addressList"
        visible: row.open
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(280, list.implicitHeight + 6)
        clip: true
        ColumnLayout {
            id: list
            y: 6
            spacing: 6
            Repeater {
                model: row.open ? row.addresses : []
                TextEdit {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: palette.text
                }
            }
        }
    }
}
