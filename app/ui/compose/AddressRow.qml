// The content cell of a recipient row: the field, its suggestion list in a popup over the form
// while the field has focus and the list has entries (chosen by clicking), and an optional
// caption. The list never moves the rows under it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Compose

ColumnLayout {
    id: row
    required property ComposeEditorState composer
    required property string rowName
    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property var suggestions: []
    property string caption
    readonly property bool suggestionsShown: popup.visible
    signal edited(string text)
    Layout.fillWidth: true
    spacing: 4

    function focusField() { field.forceActiveFocus() }
    function hideSuggestions() { popup.close() }
    function showSuggestions() {
        if (row.suggestions.length > 0 && field.activeFocus) popup.open()
        else popup.close()
    }
    onSuggestionsChanged: showSuggestions()

    AddressField {
        id: field
        objectName: row.rowName + "Field"
        onTextEdited: row.edited(text)
        onActiveFocusChanged: row.showSuggestions()
    }
    Popup {
        id: popup
        objectName: row.rowName + "Suggestions"
        parent: field
        y: field.height + 2
        width: field.width
        padding: 0
        focus: false
        // A press elsewhere (another field) closes it and still reaches what was pressed.
        closePolicy: Popup.CloseOnPressOutsideParent
        background: Rectangle {
            color: palette.base
            border.width: 1
            border.color: Qt.rgba(0.5, 0.5, 0.5, 0.35)
            radius: 4
        }
        contentItem: Column {
            id: list
            Repeater {
                model: row.suggestions
                SuggestionRow {
                    required property var modelData
                    required property int index
                    width: list.width
                    entry: modelData
                    onChosen: row.composer.chooseSuggestion(row.rowName, index)
                }
            }
        }
    }
    Label {
        textFormat: Text.PlainText
        visible: row.caption.length > 0
        Layout.fillWidth: true
        text: row.caption
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
    }
}
