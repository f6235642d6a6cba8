// Adds another person's calendar, or one shared with the user, to an account: the account, an
// address or calendar id, and "Add"; the sheet closes on success and shows the error otherwise.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar
import TovrinMail.Shell

Popup {
    id: sheet
    required property CalendarListsPanel lists
    objectName: "addSharedCalendarSheet"
    modal: true
    visible: lists.addOpen
    anchors.centerIn: parent
    width: 460
    padding: 24
    closePolicy: Popup.CloseOnEscape
    onClosed: if (lists.addOpen) lists.closeAddSheet()

    ColumnLayout {
        width: sheet.availableWidth
        spacing: 16
        Label { text: "Add shared calendar"; font.bold: true; font.pixelSize: 18 }
        Label {
            text: "Subscribe to a coworker\u2019s calendar (Google) or confirm a calendar shared to you in Outlook (Microsoft 365), then it appears under Calendars after refresh."
            wrapMode: Text.Wrap
            opacity: 0.7
            Layout.fillWidth: true
        }
        RowLayout {
            Label { text: "Account" }
            ComboBox {
                objectName: "addAccountPicker"
                Layout.fillWidth: true
                model: sheet.lists.addAccounts
                textRole: "title"
                valueRole: "id"
                currentIndex: indexOfValue(sheet.lists.addAccountId)
                onActivated: sheet.lists.chooseAddAccount(currentValue)
            }
        }
        TextField {
            objectName: "addAddress"
            Layout.fillWidth: true
            placeholderText: "Email or calendar ID"
            text: sheet.lists.addAddress
            onTextEdited: sheet.lists.addAddress = text
            onAccepted: if (sheet.lists.canAdd) sheet.lists.add()
        }
        Label {
            textFormat: Text.PlainText
            objectName: "addError"
            visible: sheet.lists.addError.length > 0
            text: sheet.lists.addError
            color: AlertColour.on(palette)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            Item { Layout.fillWidth: true }
            Button { text: "Cancel"; onClicked: sheet.lists.closeAddSheet() }
            Button {
                objectName: "addButton"
                text: "Add"
                highlighted: true
                enabled: sheet.lists.canAdd
                onClicked: sheet.lists.add()
            }
        }
    }
}
