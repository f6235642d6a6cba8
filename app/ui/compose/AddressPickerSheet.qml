// The address picker: search the sending account's address book and add any number of entries
// to one recipient row; "Done" closes it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Compose

Popup {
    id: sheet
    objectName: "addressPicker"
    required property ComposeEditorState composer
    modal: true
    visible: composer.pickerOpen
    width: Math.min(480, parent ? parent.width - 40 : 480)
    height: Math.min(500, parent ? parent.height - 40 : 500)
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    onClosed: composer.closePicker()

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        RowLayout {
            Label {
                textFormat: Text.PlainText
                objectName: "pickerHeading"
                text: sheet.composer.pickerHeading
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "pickerDone"
                text: "Done"
                highlighted: true
                onClicked: sheet.composer.closePicker()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            TextField {
                objectName: "pickerSearch"
                Layout.fillWidth: true
                placeholderText: "Search contacts or directory\u2026"
                text: sheet.composer.pickerQuery
                onTextEdited: sheet.composer.pickerQuery = text
            }
            ToolButton {
                visible: sheet.composer.pickerQuery.length > 0
                text: "Clear search"
                display: AbstractButton.IconOnly
                icon.name: "edit-clear"
                icon.source: "qrc:/TovrinMail/Shell/icons/window-close.svg"
                icon.color: palette.buttonText
                ToolTip.text: "Clear search"
                ToolTip.visible: hovered
                Accessible.name: "Clear search"
                onClicked: sheet.composer.clearPickerQuery()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.mid }
        ListView {
            objectName: "pickerResults"
            visible: sheet.composer.pickerResults.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sheet.composer.pickerResults
            delegate: SuggestionRow {
                required property var modelData
                required property int index
                width: ListView.view.width
                entry: modelData
                onChosen: sheet.composer.choosePickerResult(index)
            }
        }
        Label {
            textFormat: Text.PlainText
            objectName: "pickerPlaceholder"
            visible: sheet.composer.pickerResults.length === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: sheet.composer.pickerPlaceholder
            color: palette.placeholderText
        }
    }
}
