// The reminder editor over the main window, whatever section shows (the to-do bar's Edit and
// "New reminder…" keep the mail in view): it follows the reminders screen's state, which outlives
// every view. The sheet is made the first time it opens.
import QtQuick
import TovrinMail.Reminders

Item {
    id: host
    objectName: "reminderEditorHost"
    function follow() {
        if (RemindersScreen.editorOpen) {
            sheet.active = true
            sheet.item.open()
        } else if (sheet.item) {
            sheet.item.close()
        }
    }
    Component.onCompleted: follow()
    Connections {
        target: RemindersScreen
        function onEditorChanged() { host.follow() }
    }
    Loader {
        id: sheet
        active: false
        sourceComponent: ReminderEditorSheet { objectName: "reminderEditorSheet" }
    }
}
