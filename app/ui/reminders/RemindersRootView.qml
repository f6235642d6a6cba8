// The reminders section: header (New Reminder, More, Refresh), the account and list filters,
// the last error in red, the task list, the two delete confirmations and the editor sheet.
// Its state is the RemindersScreen singleton's; every showing reloads and syncs the tasks.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Reminders

Rectangle {
    id: root
    objectName: "remindersRootView"
    color: palette.window
    Component.onCompleted: {
        RemindersScreen.appeared()
        follow()
    }
    // The dialog follows the screen's state, which outlives this view. The editor sheet is the
    // main window's (ReminderEditorHost).
    function follow() {
        if (RemindersScreen.deleteConfirmationOpen) deleteDialog.open(); else deleteDialog.close()
    }
    Connections {
        target: RemindersScreen
        function onDeleteConfirmationChanged() { root.follow() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            Label { text: "Reminders"; font.bold: true; font.pixelSize: 22 }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "newReminderButton"
                text: "New Reminder"
                icon.name: "list-add"
                icon.source: "qrc:/TovrinMail/Shell/icons/list-add.svg"
                icon.color: palette.buttonText
                enabled: RemindersScreen.canCreateReminders
                ToolTip.text: RemindersScreen.newReminderUnavailableReason
                ToolTip.visible: hovered && !enabled && ToolTip.text.length > 0
                onClicked: RemindersScreen.presentNewReminderEditor()
            }
            Button {
                objectName: "reminderMoreButton"
                text: "More"
                icon.name: "view-more"
                icon.source: "qrc:/TovrinMail/Shell/icons/view-more.svg"
                icon.color: palette.buttonText
                ToolTip.text: "Reminder actions"
                ToolTip.visible: hovered
                onClicked: moreMenu.open()
                Menu {
                    id: moreMenu
                    y: parent.height
                    MenuItem {
                        objectName: "deleteCompletedItem"
                        text: "Delete Completed Tasks…"
                        enabled: RemindersScreen.hasCompletedDisplayed
                        onTriggered: deleteCompletedDialog.open()
                    }
                }
            }
            Button {
                objectName: "refreshRemindersButton"
                text: "Refresh"
                icon.name: "view-refresh"
                icon.source: "qrc:/TovrinMail/Shell/icons/view-refresh.svg"
                icon.color: palette.buttonText
                onClicked: RemindersScreen.refresh()
            }
        }
        Shortcut {
            sequence: "Ctrl+Shift+N"
            enabled: RemindersScreen.canCreateReminders
            onActivated: RemindersScreen.presentNewReminderEditor()
        }
        Shortcut { sequence: "Ctrl+R"; onActivated: RemindersScreen.refresh() }

        PlaceholderView {
            objectName: "remindersNoAccount"
            visible: !RemindersScreen.hasAccounts
            title: "No account"
            subtitle: "Add an account in Settings."
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        // Anchored rather than a nested layout: an error line shown at the moment the error banner
        // above resizes the screen was left unplaced there, drawn over the filters.
        Item {
            visible: RemindersScreen.hasAccounts
            Layout.fillWidth: true
            Layout.fillHeight: true

            RowLayout {
                id: filterRow
                spacing: 12
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.rightMargin: 12
                AccountFilterMenu {
                    objectName: "remindersAccountFilter"
                    allAccountsTitle: "All accounts"
                    selectedAccountIds: RemindersScreen.selectedAccountIds
                    onSelectionEdited: ids => RemindersScreen.setSelectedAccountIds(ids)
                    Layout.maximumWidth: 320
                }
                Label { text: "List" }
                ComboBox {
                    id: listPicker
                    objectName: "remindersListPicker"
                    enabled: RemindersScreen.listPickerEnabled
                    model: RemindersScreen.listChoices
                    textRole: "title"
                    valueRole: "value"
                    currentIndex: Math.max(0, indexOfValue(RemindersScreen.listFilter))
                    onActivated: RemindersScreen.listFilter = currentValue
                    Layout.maximumWidth: 320
                }
                Label {
                    objectName: "remindersNoListsHint"
                    visible: RemindersScreen.showNoListsHint
                    text: "No reminder lists yet. Use Microsoft 365 (Graph To Do) or CalDAV tasks, then Refresh."
                    color: palette.placeholderText
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            // What the accounts can hold, when none keeps reminders: said before any sheet opens.
            Label {
                textFormat: Text.PlainText
                id: unavailableLine
                objectName: "remindersUnavailableReason"
                visible: text.length > 0
                text: RemindersScreen.newReminderUnavailableReason
                font.pixelSize: 12
                wrapMode: Text.Wrap
                anchors.top: filterRow.bottom
                anchors.topMargin: visible ? 8 : 0
                anchors.left: filterRow.left
                anchors.right: filterRow.right
                height: visible ? implicitHeight : 0
            }

            // Reminders still show here when the desktop cannot show notifications: said so.
            Label {
                textFormat: Text.PlainText
                id: notificationLine
                objectName: "remindersNotificationServiceNote"
                visible: text.length > 0
                text: RemindersScreen.notificationServiceNote
                font.pixelSize: 12
                color: palette.placeholderText
                wrapMode: Text.Wrap
                anchors.top: unavailableLine.bottom
                anchors.topMargin: visible ? 8 : 0
                anchors.left: filterRow.left
                anchors.right: filterRow.right
                height: visible ? implicitHeight : 0
            }

            Label {
                textFormat: Text.PlainText
                id: errorLine
                objectName: "remindersErrorLine"
                visible: RemindersScreen.hasError
                text: RemindersScreen.errorMessage
                color: AlertColour.on(palette)
                font.pixelSize: 12
                wrapMode: Text.Wrap
                anchors.top: notificationLine.bottom
                anchors.topMargin: 8
                anchors.left: filterRow.left
                anchors.right: filterRow.right
            }

            ListView {
                id: taskList
                objectName: "reminderTaskList"
                model: RemindersScreen.tasks
                clip: true
                spacing: 4
                anchors.top: errorLine.visible ? errorLine.bottom : notificationLine.bottom
                anchors.topMargin: 8
                anchors.left: filterRow.left
                anchors.right: filterRow.right
                anchors.bottom: parent.bottom
                ScrollBar.vertical: ScrollBar {}
                delegate: ReminderTaskRow {
                    width: ListView.view.width
                    onDeleteRequested: RemindersScreen.askToDelete(taskKey)
                }
            }
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteReminderDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        title: "Delete reminder?"
        closePolicy: Popup.CloseOnEscape
        onClosed: RemindersScreen.cancelDelete()
        Label { textFormat: Text.PlainText; text: RemindersScreen.deleteConfirmationMessage; wrapMode: Text.Wrap; width: parent.width }
        footer: DialogButtonBox {
            Button {
                objectName: "confirmDeleteReminder"
                text: "Delete"
                palette.buttonText: AlertColour.on(parent.palette)
                onClicked: RemindersScreen.confirmDelete()
            }
            Button {
                objectName: "cancelDeleteReminder"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: RemindersScreen.cancelDelete()
            }
        }
    }

    Dialog {
        id: deleteCompletedDialog
        objectName: "deleteCompletedDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        title: "Delete all completed tasks?"
        closePolicy: Popup.CloseOnEscape
        Label {
            text: "This will permanently delete completed tasks from the server for the current Reminders selection."
            wrapMode: Text.Wrap
            width: parent.width
        }
        footer: DialogButtonBox {
            Button {
                objectName: "confirmDeleteCompleted"
                text: "Delete Completed"
                palette.buttonText: AlertColour.on(parent.palette)
                onClicked: {
                    deleteCompletedDialog.close()
                    RemindersScreen.deleteCompleted()
                }
            }
            Button {
                objectName: "cancelDeleteCompleted"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }
}
