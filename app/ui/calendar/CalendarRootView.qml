// The calendar section: the toolbar, the grid of the model's scope and the last error in red,
// with the create-event sheet, the two drop alerts and the delete question. Events open by
// setting the model's editor draft; the main window presents the editor. Its state is the
// view-model's; every visit to the section makes a new one.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar
import TovrinMail.Shell

Rectangle {
    id: root
    objectName: "calendarRootView"
    readonly property alias view: calendarView
    readonly property alias lists: calendarLists
    color: palette.window

    CalendarView { id: calendarView }
    CalendarListsPanel { id: calendarLists; calendar: calendarView.calendar }
    Component.onCompleted: calendarView.appeared()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        CalendarToolbar {
            view: calendarView
            lists: calendarLists
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
        }
        // What the accounts can hold, when none keeps a calendar: said before any form opens.
        Label {
            textFormat: Text.PlainText
            objectName: "calendarNewEventUnavailable"
            visible: calendarView.hasAccounts && text.length > 0
            text: calendarView.newEventUnavailableReason
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
        }
        Loader {
            objectName: "calendarScopeBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 10
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.bottomMargin: 8
            // Each scope has its own component, so a scope change builds its grid afresh.
            sourceComponent: !calendarView.available ? unavailable
                : !calendarView.hasAccounts ? noAccount
                : ({ "month": monthGrid, "week": weekGrid, "day": dayGrid })[calendarView.scope]
        }
        Label {
            textFormat: Text.PlainText
            objectName: "calendarErrorLine"
            visible: calendarView.errorText.length > 0
            text: calendarView.errorText
            color: AlertColour.on(palette)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 6
        }
    }

    Component { id: monthGrid; MonthGrid { view: calendarView } }
    Component { id: weekGrid; TimeGrid { view: calendarView; dayMode: false } }
    Component { id: dayGrid; TimeGrid { view: calendarView; dayMode: true } }
    Component {
        id: noAccount
        Column {
            objectName: "calendarNoAccount"
            spacing: 6
            Item { width: 1; height: 40 }
            Label { text: "No account"; font.bold: true; font.pixelSize: 18; anchors.horizontalCenter: parent.horizontalCenter }
            Label { text: "Add an account under Settings."; opacity: 0.7; anchors.horizontalCenter: parent.horizontalCenter }
        }
    }
    Component {
        id: unavailable
        Label { objectName: "calendarUnavailable"; text: "The calendar is not available."; opacity: 0.7; horizontalAlignment: Text.AlignHCenter }
    }

    CreateEventSheet { form: calendarView.createForm }

    // "Update meeting time": the organizer's drop, with the attendees who may be busy then.
    Dialog {
        id: rescheduleDialog
        objectName: "rescheduleDialog"
        title: "Update meeting time"
        anchors.centerIn: parent
        modal: true
        width: 460
        readonly property bool wanted: calendarView.rescheduleOpen
        onWantedChanged: wanted ? open() : close()
        onRejected: calendarView.cancelReschedule()
        contentItem: Label {
            textFormat: Text.PlainText
            objectName: "rescheduleMessage"
            text: calendarView.rescheduleMessage
            wrapMode: Text.Wrap
            Accessible.name: text
        }
        footer: DialogButtonBox {
            Button { objectName: "sendUpdateButton"; text: "Send update"; onClicked: calendarView.sendUpdate() }
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
    }
    // "Propose a new time": an attendee's drop opens a meeting request with the new times.
    Dialog {
        objectName: "proposalDialog"
        title: "Propose a new time"
        anchors.centerIn: parent
        modal: true
        width: 460
        readonly property bool wanted: calendarView.proposalOpen
        onWantedChanged: wanted ? open() : close()
        onRejected: calendarView.cancelProposal()
        contentItem: Label {
            text: "Only organizers can move events directly. Compose opens with your proposed start and end times."
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button { objectName: "openComposeButton"; text: "Open meeting compose"; onClicked: calendarView.openProposalCompose() }
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
    }
    // Deleting a meeting the user organizes cancels it for everyone: asked first, never the default.
    Dialog {
        objectName: "deleteMeetingDialog"
        title: "Delete meeting?"
        anchors.centerIn: parent
        modal: true
        width: 460
        readonly property bool wanted: calendarView.deleteConfirmText.length > 0
        onWantedChanged: wanted ? open() : close()
        onRejected: calendarView.cancelDelete()
        contentItem: Label { textFormat: Text.PlainText; text: calendarView.deleteConfirmText; wrapMode: Text.Wrap }
        footer: DialogButtonBox {
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { text: "Delete"; onClicked: calendarView.confirmDelete() }
        }
    }
}
