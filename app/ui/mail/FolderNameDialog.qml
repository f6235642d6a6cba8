// The "New Folder" and "Rename Folder" prompts: a name field, "Cancel" and the confirm button,
// which stays off while the trimmed name is empty or the previous submit still runs.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Mail

Dialog {
    id: dialog
    objectName: "folderNameDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.max(320, implicitWidth)
    readonly property bool wanted: MailView.promptKind !== ""
    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    title: MailView.promptKind === "new" ? "New Folder" : "Rename Folder"
    closePolicy: Popup.CloseOnEscape
    onRejected: MailView.cancelPrompt()

    contentItem: TextField {
        id: nameField
        objectName: "folderNameField"
        placeholderText: "Folder name"
        text: MailView.mailboxNameDraft
        onTextEdited: MailView.mailboxNameDraft = text
        onAccepted: MailView.submitPrompt()
        focus: dialog.visible
    }
    footer: DialogButtonBox {
        Button {
            objectName: "promptCancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "promptSubmit"
            text: MailView.promptKind === "new" ? "Create" : "Rename"
            enabled: !MailView.promptSubmitDisabled
            onClicked: MailView.submitPrompt()
        }
    }
}
