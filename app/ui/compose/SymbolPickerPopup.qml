// "Emoji & Symbols": a searchable grid of the emoji and symbols that ICU's character properties
// list; choosing one hands it to `chosen` and closes. The list is read on a worker the first
// time a picker is made.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Compose

Popup {
    id: picker
    objectName: "symbolPicker"
    signal chosen(string symbol)
    modal: true
    focus: true
    width: 380
    height: 400
    padding: 8
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: {
        searchField.text = ""
        searchField.forceActiveFocus()
    }

    SymbolPickerModel { id: symbols; search: searchField.text }

    contentItem: ColumnLayout {
        spacing: 6
        Label { text: "Emoji & Symbols"; font.bold: true }
        TextField {
            id: searchField
            objectName: "symbolSearch"
            placeholderText: "Search by name"
            Layout.fillWidth: true
            // Return takes the first one shown.
            onAccepted: if (symbols.count > 0) picker.choose(symbols.textAt(0))
        }
        GridView {
            id: grid
            objectName: "symbolGrid"
            visible: symbols.count > 0
            clip: true
            model: symbols
            cellWidth: 40
            cellHeight: 40
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical: ScrollBar {}
            delegate: ToolButton {
                required property string symbol
                required property string name
                objectName: "symbol:" + symbol
                width: 38
                height: 38
                text: symbol
                font.pixelSize: 22
                ToolTip.text: name
                ToolTip.visible: hovered
                ToolTip.delay: 500
                Accessible.name: name
                onClicked: picker.choose(symbol)
            }
        }
        Label {
            objectName: "symbolNone"
            visible: symbols.loaded && symbols.count === 0
            text: "No emoji or symbol has that name."
            color: palette.placeholderText
            Layout.fillWidth: true
            Layout.fillHeight: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        Label {
            visible: !symbols.loaded
            text: "Loading…"
            color: palette.placeholderText
            Layout.alignment: Qt.AlignHCenter
        }
    }

    // The editor's context menu titles around its own entries ("-" a separator).
    function menuEntries(entries) { return symbols.menuEntries(entries) }

    function choose(symbol) {
        picker.close()
        picker.chosen(symbol)
    }
}
