// One labelled address row: collapsed to one line of every address (cut in the middle when too
// long), open as a scrolling list of at most 280 pixels with one selectable address per line.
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
    readonly property bool canOpen: addresses.length > 0
    readonly property bool showsList: open && canOpen
    signal toggled()
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        ToolButton {
            objectName: "disclosure"
            // Kept in place (not hidden) so the labels of every row line up.
            opacity: row.canOpen ? 1 : 0
            enabled: row.canOpen
            display: AbstractButton.IconOnly
            icon.name: row.showsList ? "pan-down" : "pan-end"
            icon.source: row.showsList ? "qrc:/TovrinMail/Shell/icons/pan-down.svg" : "qrc:/TovrinMail/Shell/icons/pan-end.svg"
            icon.color: palette.buttonText
            icon.width: 12
            icon.height: 12
            padding: 0
            Accessible.name: row.showsList ? "Show less" : "Show all " + row.addresses.length
            onClicked: row.toggled()
        }
        Label {
            textFormat: Text.PlainText
            Layout.minimumWidth: 72
            text: row.label
            color: palette.placeholderText
        }
        Label {
            id: combinedLabel
            objectName: "combinedLabel"
            Layout.fillWidth: true
            text: row.combined
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: palette.text
        }
    }
    // Made while the row is open: most rows are never opened.
    Loader {
        visible: active
        active: row.showsList
        Layout.fillWidth: true
        // Under the addresses' column, not under the label.
        Layout.leftMargin: combinedLabel.x
        Layout.preferredHeight: item ? Math.min(280, item.listHeight + 6) : 0
        sourceComponent: ScrollView {
            objectName: "addressList"
            readonly property real listHeight: list.implicitHeight
            clip: true
            ColumnLayout {
                id: list
                y: 6
                spacing: 6
                Repeater {
                    model: row.showsList ? row.addresses : []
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
}
