// The attachments: one row each (click opens, the menu opens or saves) and the last failure
// of an open or save in red. The reader makes it (and loads this file) only while it has either.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell

Rectangle {
    id: list
    objectName: "attachmentList"
    required property var reader
    property var saveDialog
    visible: reader.attachments.length > 0 || reader.attachmentErrorText.length > 0
    color: palette.base
    implicitHeight: visible ? column.implicitHeight + 32 : 0

    function saveAs(index) {
        saveDialog.attachmentIndex = index
        saveDialog.selectedFile = reader.suggestedSaveUrl(index)
        saveDialog.open()
    }

    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: palette.mid }
    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: list.width - 32
        spacing: 8
        Label { text: "Attachments"; font.bold: true; visible: list.reader.attachments.length > 0 }
        Repeater {
            model: list.reader.attachments
            ItemDelegate {
                id: rowItem
                required property var modelData
                objectName: "attachmentRow-" + modelData.index
                Layout.fillWidth: true
                padding: 4
                // The file name is outside text: shown as written, never as markup.
                PlainToolTip {
                    id: attachmentTip
                    visible: rowItem.hovered
                    text: rowItem.modelData.tooltip
                }
                onClicked: list.reader.openAttachment(modelData.index)
                // With a handler here the second click of a double click is not a click of its
                // own: a double click opens the file once, not twice.
                onDoubleClicked: {}
                contentItem: RowLayout {
                    IconImage { name: "mail-attachment"; source: "qrc:/TovrinMail/Shell/icons/mail-attachment.svg"; sourceSize: Qt.size(16, 16); color: palette.text }
                    ColumnLayout {
                        spacing: 2
                        Label { text: rowItem.modelData.filename; textFormat: Text.PlainText }
                        Label { textFormat: Text.PlainText; text: rowItem.modelData.mimeType; font.pixelSize: 10; color: palette.placeholderText }
                    }
                    Item { Layout.fillWidth: true }
                    Label { textFormat: Text.PlainText; text: rowItem.modelData.sizeText; color: palette.placeholderText }
                }
                // A mouse area, not a tap handler: a right-button handler on the row lets the
                // row's own click through too, which opened the file along with the menu.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    onClicked: menuLoader.made().popup()
                }
                // Made the first time it opens: most attachments are opened with a click.
                MadeOnFirstUse {
                    id: menuLoader
                    sourceComponent: Menu {
                        MenuItem {
                            objectName: "attachmentMenuOpen"
                            text: "Open"
                            onTriggered: list.reader.openAttachment(rowItem.modelData.index)
                        }
                        MenuItem {
                            objectName: "attachmentMenuSaveAs"
                            text: "Save As\u2026"
                            onTriggered: list.saveAs(rowItem.modelData.index)
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: list.reader.attachmentErrorText.length > 0
            spacing: 8
            TextEdit {
                objectName: "attachmentError"
                Layout.fillWidth: true
                visible: list.reader.attachmentErrorText.length > 0
                text: list.reader.attachmentErrorText
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: AlertColour.on(palette)
            }
            // No program took the file: keeping it is the way left.
            Button {
                objectName: "saveInsteadButton"
                visible: list.reader.attachmentToSaveInstead >= 0
                text: "Save As\u2026"
                onClicked: list.saveAs(list.reader.attachmentToSaveInstead)
            }
        }
    }
}
