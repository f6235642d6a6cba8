// The to-do bar's new-event sheet: account, title, all-day, start, end and show-as for one event
// on the bar's day. "Create" checks the times and creates the event; the sheet closes once it is
// saved, and a refusal stays in it with what was typed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar
import TovrinMail.Todo
import TovrinMail.Shell

Popup {
    id: sheet
    required property MailBarCreateEventForm form
    objectName: "mailBarCreateEventSheet"
    modal: true
    visible: form.open
    anchors.centerIn: parent
    width: 520
    height: Math.max(420, body.implicitHeight + 40)
    closePolicy: Popup.CloseOnEscape
    onClosed: if (form.open) form.cancel()

    ColumnLayout {
        id: body
        anchors.fill: parent
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Label { text: "New event"; font.bold: true; font.pixelSize: 16; Layout.fillWidth: true }
            Button { objectName: "barCreateCancel"; text: "Cancel"; onClicked: sheet.form.cancel() }
        }
        ColumnLayout {
            visible: !sheet.form.hasAccounts
            objectName: "barCreateNoAccounts"
            Label { text: "No accounts"; font.bold: true }
            Label { text: "Add a mail account to create calendar events."; opacity: 0.7 }
        }
        ColumnLayout {
            visible: sheet.form.hasAccounts
            objectName: "barCreateForm"
            Layout.fillWidth: true
            spacing: 8
            Label { text: "Details"; font.bold: true }
            RowLayout {
                Label { text: "Account"; Layout.preferredWidth: 60 }
                ComboBox {
                    objectName: "barCreateAccount"
                    Layout.fillWidth: true
                    model: sheet.form.accounts
                    textRole: "email"
                    valueRole: "id"
                    currentIndex: indexOfValue(sheet.form.accountId)
                    onActivated: sheet.form.chooseAccount(currentValue)
                }
            }
            TextField {
                objectName: "barCreateTitle"
                Layout.fillWidth: true
                placeholderText: "Title"
                text: sheet.form.title
                onTextEdited: sheet.form.title = text
                onAccepted: sheet.form.create()
            }
            Switch {
                objectName: "barCreateAllDay"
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
                Label { text: "Show as"; Layout.preferredWidth: 60 }
                ComboBox {
                    model: [{ text: "Busy", value: "busy" }, { text: "Free", value: "free" }]
                    textRole: "text"
                    valueRole: "value"
                    currentIndex: indexOfValue(sheet.form.showAs)
                    onActivated: sheet.form.showAs = currentValue
                }
            }
            Label {
                textFormat: Text.PlainText
                objectName: "barCreateError"
                visible: sheet.form.validationError.length > 0
                text: sheet.form.validationError
                color: AlertColour.on(palette)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "barCreateButton"
                    text: "Create"
                    highlighted: true
                    enabled: !sheet.form.saving
                    onClicked: sheet.form.create()
                }
            }
        }
    }
}
