// The composer's attachments: Attach…, the count, one line per file with its type and size and
// a remove button, or the drag hint. Files dropped on the row are attached.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import TovrinMail.Compose

ColumnLayout {
    id: row
    objectName: "attachmentsRow"
    required property ComposeEditorState composer
    spacing: 6

    RowLayout {
        spacing: 8
        Button {
            objectName: "attachButton"
            text: "Attach\u2026"
            enabled: !row.composer.isSending
            onClicked: picker.open()
        }
        Label {
            textFormat: Text.PlainText
            objectName: "attachmentCount"
            visible: row.composer.attachmentCountText.length > 0
            text: row.composer.attachmentCountText
            font.pixelSize: 11
            color: palette.placeholderText
        }
        Item { Layout.fillWidth: true }
    }
    Repeater {
        objectName: "attachmentList"
        model: row.composer.attachments
        RowLayout {
            required property var modelData
            required property int index
            Layout.fillWidth: true
            spacing: 8
            Label { text: "\u2022" }
            ColumnLayout {
                spacing: 2
                Label { textFormat: Text.PlainText; text: modelData.filename }
                Label {
                    textFormat: Text.PlainText
                    text: modelData.detail
                    font.pixelSize: 10
                    color: palette.placeholderText
                }
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                text: "Remove attachment"
                display: AbstractButton.IconOnly
                icon.name: "window-close"
                icon.source: "qrc:/TovrinMail/Shell/icons/window-close.svg"
                icon.color: palette.buttonText
                flat: true
                ToolTip.text: "Remove attachment"
                ToolTip.visible: hovered
                Accessible.name: "Remove attachment"
                onClicked: row.composer.removeAttachment(index)
            }
        }
    }
    Label {
        objectName: "attachmentHint"
        visible: row.composer.attachments.length === 0
        text: "Drag files here or use Attach\u2026"
        font.pixelSize: 11
        color: palette.placeholderText
    }

    FileDialog {
        id: picker
        fileMode: FileDialog.OpenFiles
        onAccepted: row.composer.addAttachmentUrls(selectedFiles)
    }
}
