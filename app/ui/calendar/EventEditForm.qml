// The edit form: Save stays open while the save runs and after it failed, with the error and
// every edit kept; Delete asks before cancelling a meeting for its attendees.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar
import TovrinMail.Shell

ColumnLayout {
    id: form
    required property EventEditor editor
    objectName: "eventEditForm"
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        Label { text: "Edit Event"; font.bold: true; Layout.fillWidth: true }
        Button { objectName: "cancelButton"; text: "Cancel"; onClicked: form.editor.cancelEditing() }
        Button {
            objectName: "deleteButton"
            text: "Delete"
            enabled: form.editor.canEdit && !form.editor.saving
            onClicked: form.editor.deleteEvent(false)
        }
        Button {
            objectName: "saveButton"
            text: "Save"
            enabled: form.editor.canEdit && !form.editor.saving
            onClicked: form.editor.save()
        }
    }
    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        ColumnLayout {
            width: form.width - 20
            spacing: 8
            Label {
                visible: !form.editor.canEdit && !form.editor.isMailInvite
                text: "This event is read-only because you are not the organizer."
                opacity: 0.7
            }
            MeetingResponseControls {
                visible: !form.editor.canEdit && !form.editor.isMailInvite && form.editor.showResponseControls
                editor: form.editor
                detailVariant: false
                Layout.fillWidth: true
            }
            TextField { objectName: "titleField"; placeholderText: "Title"; text: form.editor.formTitle; onTextEdited: form.editor.formTitle = text; Layout.fillWidth: true }
            TextField { placeholderText: "Location"; text: form.editor.formLocation; onTextEdited: form.editor.formLocation = text; Layout.fillWidth: true }
            Switch { text: "All day"; checked: form.editor.formAllDay; onToggled: form.editor.formAllDay = checked }
            DateTimeField { label: "Starts"; value: form.editor.formStart; dateOnly: form.editor.formAllDay; onEdited: (v) => form.editor.formStart = v }
            DateTimeField { objectName: "endsField"; label: "Ends"; value: form.editor.formEndShown; dateOnly: form.editor.formAllDay; onEdited: (v) => form.editor.formEndShown = v }
            ComboBox {
                model: ["Busy", "Free"]
                currentIndex: form.editor.formShowAs === "free" ? 1 : 0
                onActivated: (i) => form.editor.formShowAs = i === 1 ? "free" : "busy"
            }
            TextArea { placeholderText: "Notes"; text: form.editor.formNotes; onTextChanged: if (text !== form.editor.formNotes) form.editor.formNotes = text; Layout.fillWidth: true; Layout.minimumHeight: 80; wrapMode: TextArea.Wrap }
            Label { text: "Attendees"; font.bold: true }
            TextField { objectName: "attendeesField"; placeholderText: "Emails (comma-separated)"; text: form.editor.attendeesText; onTextEdited: form.editor.attendeesText = text; Layout.fillWidth: true }
            FreeBusyTimeline {
                objectName: "editFreeBusy"
                visible: form.editor.freeBusyRows.length > 0
                editor: form.editor
                Layout.fillWidth: true
                Layout.preferredHeight: 28 * form.editor.freeBusyRows.length + 24
            }
            Label {
                textFormat: Text.PlainText
                visible: form.editor.conflictText.length > 0
                text: form.editor.conflictText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                opacity: 0.7
            }
            Label {
                textFormat: Text.PlainText
                objectName: "validationError"
                visible: form.editor.validationError.length > 0
                text: form.editor.validationError
                color: AlertColour.on(palette)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            BusyMark { visible: form.editor.saving; size: 24 }
            Label {
                visible: form.editor.isMailInvite
                text: "This item came from an email invite. Editing isn't supported yet."
                opacity: 0.7
            }
        }
    }
    Dialog {
        objectName: "confirmDelete"
        visible: form.editor.confirmDeleteRequested
        title: "Cancel the meeting?"
        modal: true
        anchors.centerIn: parent
        Label { textFormat: Text.PlainText; text: form.editor.confirmDeleteText; wrapMode: Text.Wrap; width: 360 }
        footer: DialogButtonBox {
            Button { text: "Keep"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { text: "Delete and Cancel Meeting"; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole }
            onRejected: form.editor.dismissDeleteConfirmation()
            onClicked: (button) => { if (button.DialogButtonBox.buttonRole === DialogButtonBox.DestructiveRole) form.editor.deleteEvent(true) }
        }
        onClosed: if (form.editor.confirmDeleteRequested) form.editor.dismissDeleteConfirmation()
    }
}
