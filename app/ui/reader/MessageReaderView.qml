// The reader of one message: toolbar, header, security banners, the body and the attachments.
// The host sets messageKey (the reading pane: the list's selection) or popOutToken (a message
// window); everything shown comes from the MessageReader view model.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window
import TovrinMail.Reader
import TovrinMail.Shell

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

    MessageReader { id: model; linkColour: AlertColour.accent(root.palette) }

    // A press anywhere in the reader gives it the keyboard; the press is not taken, so it goes
    // on to the link, button or text under it (and hover is never seen here).
    MouseArea {
        objectName: "readerPressWatcher"
        anchors.fill: parent
        z: 1000
        acceptedButtons: Qt.AllButtons
        onPressed: (mouse) => {
            model.takeKeyboard()
            mouse.accepted = false
        }
    }

    ColumnLayout {
        objectName: "noMessagePlaceholder"
        anchors.centerIn: parent
        // A message window whose message is gone says so once the look-up has ended.
        readonly property bool unavailable: model.isPopOut && !model.loading
        visible: !model.hasMessage && (!model.isPopOut || unavailable)
        Label {
            objectName: "noMessageTitle"
            Layout.alignment: Qt.AlignHCenter
            textFormat: Text.PlainText
            text: parent.unavailable ? "Message unavailable" : "No message selected"
            font.pixelSize: 17
            font.bold: true
            color: palette.placeholderText
        }
        Label {
            objectName: "noMessageSubtitle"
            Layout.alignment: Qt.AlignHCenter
            textFormat: Text.PlainText
            text: parent.unavailable ? "This message may have been deleted or moved." : "Pick a message to view details."
            color: palette.placeholderText
        }
    }

    ColumnLayout {
        anchors.fill: parent
        visible: model.hasMessage
        spacing: 0

        // Wraps onto a second line in a narrow pane rather than cutting buttons off.
        Flow {
            objectName: "readerToolbar"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 10
            // Made only in a message window, with its Escape.
            Loader {
                active: model.isPopOut
                visible: active
                sourceComponent: Button {
                    objectName: "closeButton"
                    text: "Close"
                    onClicked: root.Window.window.close()
                    Shortcut { sequence: StandardKey.Cancel; enabled: model.isPopOut; onActivated: root.Window.window.close() }
                }
            }
            // Made only for a draft.
            Loader {
                active: model.isDraft && model.showReplyActions
                visible: active
                sourceComponent: Button {
                    objectName: "editDraftButton"
                    text: "Edit"
                    onClicked: model.reply("editDraft")
                }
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
                text: "Trust"
                // The theme's icon, else our own: never a font glyph that may be missing.
                icon.name: "security-high"
                icon.source: "qrc:/TovrinMail/Shell/icons/security-high.svg"
                icon.color: palette.buttonText
                onClicked: trustMenuLoader.made().popup()
                MadeOnFirstUse {
                    id: trustMenuLoader
                    objectName: "trustMenuLoader"
                    sourceComponent: Menu {
                        MenuItem {
                            objectName: "trustTranscriptMenuItem"
                            text: root.trustTranscriptExpanded ? "Hide trust transcript" : "Show trust transcript"
                            onTriggered: root.trustTranscriptExpanded = !root.trustTranscriptExpanded
                        }
                        MenuItem { objectName: "whyBrokenMenuItem"; text: "Why does this look broken?"; onTriggered: model.showWhyBrokenSheet = true }
                        MenuItem { objectName: "aboutSenderMenuItem"; text: "About this sender\u2026"; onTriggered: root.showCorrespondentSheet = true }
                    }
                }
            }
            Button {
                id: moveButton
                objectName: "moveButton"
                visible: model.canMove
                text: "Move to\u2026"
                onClicked: {
                    const menu = moveMenuLoader.made()
                    menu.targets = model.moveTargets()
                    menu.popup(moveButton, 0, moveButton.height)
                }
                MadeOnFirstUse {
                    id: moveMenuLoader
                    objectName: "moveMenuLoader"
                    sourceComponent: Menu {
                        id: moveMenu
                        objectName: "moveMenu"
                        property var targets: []
                        Instantiator {
                            model: moveMenu.targets
                            delegate: FolderMenuItem {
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
            }
            Button {
                objectName: "deleteButton"
                text: "Delete"
                palette.buttonText: AlertColour.on(parent.palette)
                onClicked: model.deleteMessage()
            }
        }
        Connections {
            target: model
            function onCloseRequested() { root.Window.window.close() }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.mid }

        // Everything under the toolbar scrolls as one; the body keeps at least half of the
        // pane and otherwise all the room the header, banners and attachments leave.
        Flickable {
            id: scroller
            objectName: "readerScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            // Scrolled by the wheel and the bar: a mouse drag selects text, it does not flick.
            interactive: false
            // A loader keeps its last item's height once it goes: only one that is made counts.
            readonly property real chromeHeight: readerHeader.implicitHeight + 32 + 1 + madeHeight(meetingBanner)
                                                 + securityBanners.implicitHeight + madeHeight(transcript)
                                                 + madeHeight(attachmentList)
            function madeHeight(loader) { return loader.active && loader.item ? loader.implicitHeight : 0 }
            readonly property real bodyHeight: Math.max(height * 0.5, height - chromeHeight)
            function scrollBy(dy) {
                contentY = Math.max(0, Math.min(contentHeight - height, contentY + dy))
            }
            ScrollBar.vertical: ScrollBar {
                objectName: "readerScrollBar"
                policy: scroller.contentHeight > scroller.height + 0.5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            WheelHandler {
                acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                onWheel: (event) => {
                    const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 60
                    scroller.scrollBy(-dy)
                }
            }

            ColumnLayout {
                id: content
                width: scroller.width
                spacing: 0
                ReaderHeader {
                    id: readerHeader
                    Layout.fillWidth: true
                    // A nested layout fills by default and would take the body's room.
                    Layout.fillHeight: false
                    Layout.margins: 16
                    reader: model
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.mid }
                // Made only while a meeting shows (its file loads the first time one does).
                Loader {
                    id: meetingBanner
                    objectName: "meetingBannerLoader"
                    Layout.fillWidth: true
                    active: model.meetingMode.length > 0
                    visible: active
                    Component.onCompleted: setSource("qrc:/TovrinMail/Reader/MeetingBanner.qml", { reader: model })
                }
                SecurityBanners {
                    id: securityBanners
                    Layout.fillWidth: true
                    reader: model
                }
                // Only while asked for (the Trust menu): a row above every body took the body's room.
                Loader {
                    id: transcript
                    Layout.fillWidth: true
                    active: root.trustTranscriptExpanded
                    visible: active
                    sourceComponent: Rectangle {
                        objectName: "trustTranscript"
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
                                text: "Trust transcript"
                                icon.name: root.trustTranscriptExpanded ? "pan-down" : "pan-end"
                                icon.source: root.trustTranscriptExpanded ? "qrc:/TovrinMail/Shell/icons/pan-down.svg" : "qrc:/TovrinMail/Shell/icons/pan-end.svg"
                                icon.color: palette.buttonText
                                icon.width: 12
                                icon.height: 12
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
                }

                Loader {
                    objectName: "readerBody"
                    Layout.fillWidth: true
                    Layout.preferredHeight: scroller.bodyHeight
                    Layout.minimumHeight: scroller.bodyHeight
                    sourceComponent: model.bodyKind === "html" ? htmlBody
                                   : model.bodyKind === "loading" ? loadingBody
                                   : model.bodyKind === "plain" ? plainBody : emptyBody
                }
                // Made only while there is an attachment or a failure to show.
                Loader {
                    id: attachmentList
                    Layout.fillWidth: true
                    active: model.attachments.length > 0 || model.attachmentErrorText.length > 0
                    visible: active
                    Component.onCompleted: setSource("qrc:/TovrinMail/Reader/AttachmentList.qml", { reader: model, saveDialog: saveDialog })
                }
            }
        }
    }

    Component {
        id: htmlBody
        // The web body's file imports the web engine: it loads only after the reader's profile,
        // and with it the web parts' library, is made.
        Loader {
            objectName: "readerWebBodyLoader"
            Component.onCompleted: {
                if (model.profile)
                    setSource("qrc:/TovrinMail/Reader/ReaderWebBody.qml", { reader: model })
            }
        }
    }
    Component {
        id: loadingBody
        Rectangle {
            color: palette.base
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 8
                BusyMark { size: 24; Layout.alignment: Qt.AlignHCenter }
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

    MadeWhenWanted {
        objectName: "deleteForGoodDialogLoader"
        anchors.fill: parent
        wanted: model.confirmingDeleteForGood
        sourceComponent: Dialog {
            objectName: "deleteForGoodDialog"
            visible: model.confirmingDeleteForGood
            anchors.centerIn: parent
            modal: true
            title: "Delete permanently?"
            width: 420
            standardButtons: Dialog.Ok | Dialog.Cancel
            Component.onCompleted: standardButton(Dialog.Ok).text = "Delete"
            Label {
                width: 380
                wrapMode: Text.Wrap
                text: "This message will be deleted for good. This cannot be undone."
            }
            onAccepted: model.answerDeleteForGood(true)
            onRejected: model.answerDeleteForGood(false)
        }
    }

    MadeWhenWanted {
        objectName: "externalLinkDialogLoader"
        anchors.fill: parent
        wanted: model.pendingExternalLink.length > 0
        sourceComponent: Dialog {
            objectName: "externalLinkDialog"
            visible: model.pendingExternalLink.length > 0
            anchors.centerIn: parent
            modal: true
            title: model.pendingExternalLinkFlagged ? "This link may not go where it says" : "Open this link?"
            width: 460
            standardButtons: Dialog.Open | Dialog.Cancel
            ColumnLayout {
                width: 420
                spacing: 8
                Label {
                    objectName: "flaggedLinkWarning"
                    visible: model.pendingExternalLinkFlagged
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: "The trust advisory flagged this link: its text does not match the address it opens. Open it only if you trust the address below."
                }
                // Every part of the address is escaped by the reader; only the host is made bold.
                TextEdit {
                    objectName: "externalLinkAddress"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    textFormat: TextEdit.RichText
                    color: palette.text
                    text: model.pendingExternalLinkHtml
                }
            }
            onAccepted: model.answerExternalLink(true)
            onRejected: model.answerExternalLink(false)
        }
    }

    MadeWhenWanted {
        objectName: "whyBrokenSheetLoader"
        anchors.fill: parent
        wanted: model.showWhyBrokenSheet
        sourceComponent: Dialog {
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
    }

    MadeWhenWanted {
        objectName: "correspondentSheetLoader"
        anchors.fill: parent
        wanted: root.showCorrespondentSheet
        sourceComponent: Dialog {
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
}
