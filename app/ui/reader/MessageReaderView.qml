// The reader of one message: toolbar, header, security banners, the body and the attachments.
// The host sets messageKey (the reading pane: the list's selection) or popOutToken (a message
// window); everything shown comes from the MessageReader view model.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window
import TovrinMail.Reader

Pane {
    id: root
    objectName: "messageReaderView"
    property alias messageKey: model.messageKey
    property alias popOutToken: model.popOutToken
    readonly property alias reader: model
    property bool trustTranscriptExpanded: false
    property bool showCorrespondentSheet: false
    padding: 0
    background: Rectangle { color: palette.window }

    MessageReader { id: model }

    ColumnLayout {
        objectName: "noMessagePlaceholder"
        anchors.centerIn: parent
        visible: !model.hasMessage
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "No message selected"
            font.pixelSize: 17
            font.bold: true
            color: palette.placeholderText
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Pick a message to view details."
            color: palette.placeholderText
        }
    }

    ColumnLayout {
        anchors.fill: parent
        visible: model.hasMessage
        spacing: 0

        RowLayout {
            objectName: "readerToolbar"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 10
            Button {
                objectName: "closeButton"
                visible: model.isPopOut
                text: "Close"
                onClicked: root.Window.window.close()
                Shortcut { sequence: StandardKey.Cancel; enabled: model.isPopOut; onActivated: root.Window.window.close() }
            }
            Button {
                objectName: "editDraftButton"
                visible: model.isDraft && model.showReplyActions
                text: "Edit"
                onClicked: model.reply("editDraft")
            }
            Button {
                // A draft is answered by nobody: "Edit" stands in its place.
                objectName: "replyButton"
                visible: model.showReplyActions && !model.isDraft
                text: "Reply"
                onClicked: model.reply("reply")
            }
            Button {
                objectName: "replyAllButton"
                visible: model.showReplyActions
                text: "Reply All"
                onClicked: model.reply("replyAll")
            }
            Button {
                objectName: "forwardButton"
                visible: model.showReplyActions
                text: "Forward"
                onClicked: model.reply("forward")
            }
            Button {
                objectName: "popOutButton"
                visible: !model.isPopOut
                text: "Pop out"
                onClicked: model.popOut()
            }
            Button {
                objectName: "trustMenuButton"
                flat: true
                text: "\uD83D\uDEE1 Trust"
                onClicked: trustMenu.popup()
                Menu {
                    id: trustMenu
                    MenuItem { text: "Expand trust transcript"; onTriggered: root.trustTranscriptExpanded = true }
                    MenuItem { text: "Why does this look broken?"; onTriggered: model.showWhyBrokenSheet = true }
                    MenuItem { text: "About this sender\u2026"; onTriggered: root.showCorrespondentSheet = true }
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            Button {
                id: moveButton
                objectName: "moveButton"
                visible: model.canMove
                text: "Move to\u2026"
                onClicked: {
                    moveMenu.targets = model.moveTargets()
                    moveMenu.popup(moveButton, 0, moveButton.height)
                }
                Menu {
                    id: moveMenu
                    objectName: "moveMenu"
                    property var targets: []
                    Instantiator {
                        model: moveMenu.targets
                        delegate: MenuItem {
                            required property var modelData
                            objectName: "moveTarget:" + modelData.name
                            text: modelData.name
                            enabled: modelData.enabled
                            onTriggered: root.reader.moveToFolder(modelData.mailboxId)
                        }
                        onObjectAdded: (index, object) => moveMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => moveMenu.removeItem(object)
                    }
                }
            }
            Button {
                objectName: "deleteButton"
                text: "Delete"
                palette.buttonText: "#c0392b"
                onClicked: model.deleteMessage()
            }
        }
        Connections {
            target: model
            function onCloseRequested() { root.Window.window.close() }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.mid }
        ReaderHeader {
            Layout.fillWidth: true
            // A nested layout fills by default and would take the body's room.
            Layout.fillHeight: false
            Layout.margins: 16
            reader: model
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.mid }
        MeetingBanner {
            Layout.fillWidth: true
            reader: model
        }
        SecurityBanners {
            Layout.fillWidth: true
            reader: model
        }
        Rectangle {
            objectName: "trustTranscript"
            Layout.fillWidth: true
            color: Qt.rgba(palette.alternateBase.r, palette.alternateBase.g, palette.alternateBase.b, 0.45)
            implicitHeight: transcriptColumn.implicitHeight + 12
            ColumnLayout {
                id: transcriptColumn
                x: 16
                y: 6
                width: parent.width - 32
                spacing: 12
                ToolButton {
                    objectName: "trustTranscriptToggle"
                    text: (root.trustTranscriptExpanded ? "\u25BE " : "\u25B8 ") + "Trust transcript"
                    font.bold: true
                    padding: 0
                    onClicked: root.trustTranscriptExpanded = !root.trustTranscriptExpanded
                }
                Repeater {
                    model: root.trustTranscriptExpanded ? root.reader.trustTranscript() : []
                    ColumnLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 4
                        Label { text: modelData.title; textFormat: Text.PlainText; font.bold: true }
                        Repeater {
                            model: modelData.lines
                            Label {
                                required property string modelData
                                Layout.fillWidth: true
                                text: modelData
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: 11
                                color: palette.placeholderText
                            }
                        }
                    }
                }
            }
        }

        Loader {
            objectName: "readerBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: model.bodyKind === "html" ? htmlBody
                           : model.bodyKind === "loading" ? loadingBody
                           : model.bodyKind === "plain" ? plainBody : emptyBody
        }
        AttachmentList {
            Layout.fillWidth: true
            reader: model
            saveDialog: saveDialog
        }
    }

    Component {
        id: htmlBody
        ReaderWebBody { reader: model }
    }
    Component {
        id: loadingBody
        Rectangle {
            color: palette.base
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 8
                BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: true }
                Label { objectName: "loadingLabel"; text: "Loading message\u2026"; color: palette.placeholderText }
            }
        }
    }
    Component {
        id: plainBody
        Rectangle {
            color: palette.base
            ScrollView {
                anchors.fill: parent
                TextEdit {
                    objectName: "plainBodyText"
                    width: root.width - 32
                    x: 16
                    y: 16
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.RichText
                    color: palette.text
                    text: model.plainBodyHtml
                    onLinkActivated: function(link) { model.openPlainLink(link) }
                }
            }
        }
    }
    Component {
        id: emptyBody
        Rectangle {
            color: palette.base
            Label { objectName: "noBodyLabel"; anchors.centerIn: parent; text: "No body"; color: palette.placeholderText }
        }
    }

    FileDialog {
        id: saveDialog
        property int attachmentIndex: -1
        fileMode: FileDialog.SaveFile
        onAccepted: model.saveAttachmentAs(attachmentIndex, selectedFile)
    }

    Dialog {
        objectName: "externalLinkDialog"
        visible: model.pendingExternalLink.length > 0
        anchors.centerIn: parent
        modal: true
        title: "Open this link?"
        width: 420
        standardButtons: Dialog.Open | Dialog.Cancel
        Label { textFormat: Text.PlainText; text: model.pendingExternalLink; wrapMode: Text.WrapAnywhere; width: 380 }
        onAccepted: model.answerExternalLink(true)
        onRejected: model.answerExternalLink(false)
    }

    Dialog {
        objectName: "whyBrokenSheet"
        visible: model.showWhyBrokenSheet
        anchors.centerIn: parent
        modal: true
        title: "Why this may look broken"
        width: 460
        onClosed: model.showWhyBrokenSheet = false
        footer: DialogButtonBox {
            Button { text: "Done"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
            onAccepted: model.showWhyBrokenSheet = false
        }
        ColumnLayout {
            width: 420
            Repeater {
                model: root.reader.showWhyBrokenSheet ? root.reader.whyBrokenBullets() : []
                TextEdit {
                    required property string modelData
                    Layout.fillWidth: true
                    readOnly: true; selectByMouse: true; wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    color: palette.text
                    text: modelData
                }
            }
        }
    }

    Dialog {
        objectName: "correspondentSheet"
        visible: root.showCorrespondentSheet
        anchors.centerIn: parent
        modal: true
        title: "About this sender"
        width: 440
        onClosed: root.showCorrespondentSheet = false
        footer: DialogButtonBox {
            Button { text: "Done"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
            onAccepted: root.showCorrespondentSheet = false
        }
        ColumnLayout {
            width: 400
            spacing: 8
            Label { text: "From address"; font.bold: true }
            TextEdit {
                Layout.fillWidth: true
                readOnly: true; selectByMouse: true
                textFormat: TextEdit.PlainText
                color: palette.text
                text: root.showCorrespondentSheet ? root.reader.senderEmail() : ""
            }
            Label { text: "This mailbox list"; font.bold: true }
            Label {
                textFormat: Text.PlainText
                objectName: "senderCount"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: palette.placeholderText
                text: (root.showCorrespondentSheet ? root.reader.senderMessageCountInShownList() : 0)
                      + " message(s) in the current list share this exact From address (case-insensitive)."
            }
        }
    }
}
