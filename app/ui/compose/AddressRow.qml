// The content cell of a recipient row: the field, the suggestion list under it while it has
// entries (chosen by clicking), and an optional caption.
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
    signal edited(string text)
    Layout.fillWidth: true
    spacing: 4

    AddressField {
        id: field
        objectName: row.rowName + "Field"
        onTextEdited: row.edited(text)
    }
    Rectangle {
        objectName: row.rowName + "Suggestions"
        visible: row.suggestions.length > 0
        Layout.fillWidth: true
        implicitHeight: list.implicitHeight
        color: Qt.rgba(0.5, 0.5, 0.5, 0.06)
        ColumnLayout {
            id: list
            width: parent.width
            spacing: 0
            Repeater {
                model: row.suggestions
                SuggestionRow {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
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
