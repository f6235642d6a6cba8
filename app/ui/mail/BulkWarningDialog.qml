// The warning before a bulk or destructive command. A destructive command is never the
// default: the focus starts on "Cancel", so Return cancels. A warning with its
// own "don't show again" setting shows the toggle.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Mail
import TovrinMail.Shell

Dialog {
    id: dialog
    objectName: "bulkWarningDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: 440
    readonly property bool wanted: MailView.warningPending
    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    title: MailView.warningTitle
    closePolicy: Popup.CloseOnEscape
    onRejected: MailView.cancelWarning()
    onVisibleChanged: if (visible) { dontShowAgain.checked = false; (MailView.warningDestructive ? cancelButton : confirmButton).forceActiveFocus() }

    contentItem: ColumnLayout {
        spacing: 16
        Label {
            textFormat: Text.PlainText
            objectName: "warningMessage"
            text: MailView.warningMessage
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        CheckBox {
            id: dontShowAgain
            objectName: "dontShowAgain"
            visible: MailView.warningHasDontShowAgain
            text: MailView.warningDontShowAgainLabel
        }
    }
    footer: DialogButtonBox {
        Button {
            id: cancelButton
            objectName: "warningCancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            id: confirmButton
            objectName: "warningConfirm"
            text: MailView.warningConfirmLabel
            palette.buttonText: MailView.warningDestructive ? AlertColour.on(parent.palette) : dialog.palette.buttonText
            onClicked: MailView.confirmWarning(dontShowAgain.checked)
        }
    }
}
