// The create-event sheet: account, calendar (when the account has two or more to write to),
// title, all-day, start, end, show-as and attendee addresses whose availability is drawn.
// "Create" checks the times and creates the event without attendees; the sheet closes once it is
// saved, and a refusal stays in it with what was typed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar
import TovrinMail.Shell

Popup {
    id: sheet
    required property CreateEventForm form
    objectName: "createEventSheet"
    modal: true
    visible: form.open
    anchors.centerIn: parent
    width: 560
    height: Math.max(420, Math.min(parent ? parent.height - 40 : 640, body.implicitHeight + 80))
    closePolicy: Popup.CloseOnEscape
    onClosed: if (form.open) form.cancel()

    ColumnLayout {
        id: body
        anchors.fill: parent
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Label { text: "New event"; font.bold: true; font.pixelSize: 16; Layout.fillWidth: true }
            Button { objectName: "createCancelButton"; text: "Cancel"; onClicked: sheet.form.cancel() }
        }
        ColumnLayout {
            visible: !sheet.form.hasAccounts
            objectName: "createNoAccounts"
            Label { text: "No accounts"; font.bold: true }
            Label { text: "Add a mail account to create calendar events."; opacity: 0.7 }
        }
        ScrollView {
            visible: sheet.form.hasAccounts
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ColumnLayout {
                width: sheet.availableWidth - 16
                spacing: 8
                Label { text: "Details"; font.bold: true }
                RowLayout {
                    Label { text: "Account"; Layout.preferredWidth: 80 }
                    ComboBox {
                        objectName: "createAccountPicker"
                        Layout.fillWidth: true
                        model: sheet.form.accounts
                        textRole: "title"
                        valueRole: "id"
                        currentIndex: indexOfValue(sheet.form.accountId)
                        onActivated: sheet.form.chooseAccount(currentValue)
                        ToolTip.visible: hovered && currentIndex >= 0
                        ToolTip.text: currentIndex >= 0 ? sheet.form.accounts[currentIndex].email : ""
                    }
                }
                RowLayout {
                    visible: sheet.form.calendars.length >= 2
                    Label { text: "Calendar"; Layout.preferredWidth: 80 }
                    ComboBox {
                        objectName: "createCalendarPicker"
                        Layout.fillWidth: true
                        model: sheet.form.calendars
                        textRole: "label"
                        valueRole: "id"
                        currentIndex: indexOfValue(sheet.form.calendarId)
                        onActivated: sheet.form.chooseCalendar(currentValue)
                    }
                }
                TextField {
                    objectName: "createTitle"
                    Layout.fillWidth: true
                    placeholderText: "Title"
                    text: sheet.form.title
                    onTextEdited: sheet.form.title = text
                    onAccepted: sheet.form.create()
                }
                Switch {
                    objectName: "createAllDay"
                    text: "All day"
                    checked: sheet.form.allDay
                    onToggled: sheet.form.allDay = checked
                }
                DateTimeField {
                    label: "Starts"
                    dateOnly: sheet.form.allDay
                    value: sheet.form.start
                    onEdited: v => sheet.form.start = v
                    Layout.fillWidth: true
                }
                DateTimeField {
                    label: "Ends"
                    dateOnly: sheet.form.allDay
                    value: sheet.form.endShown
                    onEdited: v => sheet.form.endShown = v
                    Layout.fillWidth: true
                }
                RowLayout {
                    Label { text: "Show as"; Layout.preferredWidth: 80 }
                    ComboBox {
                        model: [{ text: "Busy", value: "busy" }, { text: "Free", value: "free" }]
                        textRole: "text"
                        valueRole: "value"
                        currentIndex: indexOfValue(sheet.form.showAs)
                        onActivated: sheet.form.showAs = currentValue
                    }
                }
                Label { text: "Attendees"; font.bold: true }
                TextField {
                    objectName: "createAttendees"
                    Layout.fillWidth: true
                    placeholderText: "Emails (comma-separated)"
                    text: sheet.form.attendees
                    onTextEdited: sheet.form.attendees = text
                }
                FreeBusyTimeline {
                    objectName: "createFreeBusy"
                    visible: sheet.form.freeBusyCount > 0
                    editor: sheet.form
                    Layout.fillWidth: true
                    Layout.preferredHeight: 28 * sheet.form.freeBusyCount + 24
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "createValidationError"
                    visible: sheet.form.validationError.length > 0
                    text: sheet.form.validationError
                    color: AlertColour.on(palette)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                RowLayout {
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "createButton"
                        text: "Create"
                        highlighted: true
                        enabled: !sheet.form.saving
                        onClicked: sheet.form.create()
                    }
                }
            }
        }
    }
}
