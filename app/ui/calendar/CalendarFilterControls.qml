// The toolbar's strip: whose events the calendar shows (saved after each change), the calendars
// list in a popup, and "Add calendar…".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Calendar

RowLayout {
    id: strip
    required property CalendarListsPanel lists
    objectName: "calendarFilterControls"
    spacing: 12

    AccountFilterMenu {
        objectName: "calendarAccountFilter"
        Layout.maximumWidth: 280
        selectedAccountIds: strip.lists.filterAccountIds
        onSelectionEdited: ids => strip.lists.setFilter(ids)
    }
    Button {
        id: calendarsButton
        objectName: "calendarsButton"
        text: strip.lists.menuTitle
        Layout.maximumWidth: 280
        onClicked: panelPopup.open()
        Popup {
            id: panelPopup
            objectName: "calendarPanelPopup"
            y: calendarsButton.height
            padding: 0
            CalendarVisibilityPanel {
                lists: strip.lists
                onAddSharedCalendar: { panelPopup.close(); strip.lists.openAddSheet() }
            }
        }
    }
    Button {
        objectName: "addCalendarButton"
        text: "Add calendar\u2026"
        Accessible.name: "Add calendar"
        ToolTip.visible: hovered
        ToolTip.text: "Subscribe to another user\u2019s or shared calendar on the selected mail account"
        onClicked: strip.lists.openAddSheet()
    }
    Item { Layout.fillWidth: true }

    AddSharedCalendarSheet { lists: strip.lists; parent: Overlay.overlay }

    // Removing a calendar asks first; a failure is shown until dismissed.
    Dialog {
        objectName: "removeCalendarDialog"
        title: "Remove calendar?"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 440
        readonly property bool wanted: strip.lists.removalPending
        onWantedChanged: wanted ? open() : close()
        onRejected: strip.lists.cancelRemoval()
        contentItem: Label { textFormat: Text.PlainText; text: strip.lists.removalMessage; wrapMode: Text.Wrap }
        footer: DialogButtonBox {
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { text: "Remove"; palette.buttonText: AlertColour.on(parent.palette); onClicked: strip.lists.confirmRemoval() }
        }
    }
    Dialog {
        objectName: "removeCalendarError"
        title: "Could not remove calendar"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 400
        readonly property bool wanted: strip.lists.removalError.length > 0
        onWantedChanged: wanted ? open() : close()
        onClosed: if (wanted) strip.lists.clearRemovalError()
        contentItem: Label { textFormat: Text.PlainText; text: strip.lists.removalError; wrapMode: Text.Wrap }
        standardButtons: Dialog.Ok
    }
}
