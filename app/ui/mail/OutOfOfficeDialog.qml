// The out-of-office sheet of one account: loads the server's automatic replies, edits a local
// copy (texts, audience, period, declining meetings) and writes it back on Save. Save stays off
// until the settings were loaded.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Mail
import TovrinMail.Shell

Dialog {
    id: dialog
    objectName: "outOfOfficeDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: 480
    height: Math.max(420, implicitHeight)
    readonly property var sheet: MailView.outOfOffice
    readonly property bool wanted: sheet !== null
    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    title: sheet ? sheet.title : ""
    closePolicy: Popup.CloseOnEscape
    onRejected: if (sheet) sheet.cancel()

    contentItem: ColumnLayout {
        spacing: 8
        BusyMark {
            visible: dialog.sheet !== null && dialog.sheet.loading
            size: 24
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            visible: dialog.sheet !== null && dialog.sheet.loading
            text: "Loading\u2026"
            Layout.alignment: Qt.AlignHCenter
        }
        ColumnLayout {
            visible: dialog.sheet !== null && !dialog.sheet.loading
            spacing: 8
            Layout.fillWidth: true
            Switch {
                objectName: "outOfOfficeEnabled"
                text: "Send automatic replies"
                checked: dialog.sheet ? dialog.sheet.isEnabled : false
                onToggled: dialog.sheet.isEnabled = checked
            }
            Label { visible: dialog.sheet !== null && dialog.sheet.separateMessages; text: "External audience" }
            ComboBox {
                objectName: "outOfOfficeAudience"
                visible: dialog.sheet !== null && dialog.sheet.separateMessages
                model: [{ text: "Everyone", value: "all" }, { text: "Internal only", value: "internalOnly" }]
                textRole: "text"
                valueRole: "value"
                currentIndex: dialog.sheet && dialog.sheet.audience === "internalOnly" ? 1 : 0
                onActivated: dialog.sheet.audience = currentValue
            }
            Label { textFormat: Text.PlainText; text: dialog.sheet && dialog.sheet.separateMessages ? "Internal reply" : "Reply message" }
            TextArea {
                objectName: "internalReply"
                Layout.fillWidth: true
                Layout.preferredHeight: 80
                wrapMode: TextEdit.Wrap
                text: dialog.sheet ? dialog.sheet.internalMessage : ""
                onTextChanged: if (dialog.sheet && text !== dialog.sheet.internalMessage) dialog.sheet.internalMessage = text
            }
            Label { visible: dialog.sheet !== null && dialog.sheet.separateMessages; text: "External reply" }
            TextArea {
                visible: dialog.sheet !== null && dialog.sheet.separateMessages
                Layout.fillWidth: true
                Layout.preferredHeight: 80
                wrapMode: TextEdit.Wrap
                text: dialog.sheet ? dialog.sheet.externalMessage : ""
                onTextChanged: if (dialog.sheet && text !== dialog.sheet.externalMessage) dialog.sheet.externalMessage = text
            }
            // Picked, never typed; while unset the business-hour defaults show.
            DateTimePicker {
                objectName: "outOfOfficeStart"
                label: "Start"
                value: dialog.sheet ? dialog.sheet.startsAt : new Date(0)
                onPicked: (v) => dialog.sheet.startsAt = v
                Layout.fillWidth: true
            }
            DateTimePicker {
                objectName: "outOfOfficeEnd"
                label: "End"
                value: dialog.sheet ? dialog.sheet.endsAt : new Date(0)
                onPicked: (v) => dialog.sheet.endsAt = v
                Layout.fillWidth: true
            }
            Switch {
                objectName: "outOfOfficeDecline"
                text: "Decline new meeting invitations during this time"
                enabled: dialog.sheet !== null && dialog.sheet.isEnabled
                checked: dialog.sheet ? dialog.sheet.declineMeetingInvitations : false
                onToggled: dialog.sheet.declineMeetingInvitations = checked
            }
            Label {
                textFormat: Text.PlainText
                visible: dialog.sheet !== null && dialog.sheet.declineHelpText !== ""
                text: dialog.sheet ? dialog.sheet.declineHelpText : ""
                font.pixelSize: 11
                color: palette.placeholderText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                visible: dialog.sheet !== null && dialog.sheet.declineMeetingInvitations
                text: "Decline message (optional)"
            }
            TextArea {
                objectName: "outOfOfficeDeclineMessage"
                visible: dialog.sheet !== null && dialog.sheet.declineMeetingInvitations
                enabled: dialog.sheet !== null && dialog.sheet.isEnabled
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                wrapMode: TextEdit.Wrap
                text: dialog.sheet ? dialog.sheet.declineMessage : ""
                onTextChanged: if (dialog.sheet && text !== dialog.sheet.declineMessage) dialog.sheet.declineMessage = text
            }
        }
        Label {
            textFormat: Text.PlainText
            objectName: "outOfOfficeError"
            visible: dialog.sheet !== null && dialog.sheet.errorText !== ""
            text: dialog.sheet ? dialog.sheet.errorText : ""
            color: AlertColour.on(palette)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    footer: DialogButtonBox {
        Button {
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "outOfOfficeSave"
            text: "Save"
            enabled: dialog.sheet !== null && dialog.sheet.canSave
            onClicked: dialog.sheet.save()
        }
    }
}
