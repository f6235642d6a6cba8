// The calendar toolbar: heading, add menu and refresh; the account and calendar controls; the
// scope picker and the date navigation with the period's title.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar

ColumnLayout {
    id: bar
    required property CalendarView view
    required property CalendarListsPanel lists
    objectName: "calendarToolbar"
    spacing: 10

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Label { text: "Calendar"; font.bold: true; font.pixelSize: 20 }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "calendarAddButton"
            text: "Add"
            icon.name: "list-add"
            icon.source: "qrc:/TovrinMail/Shell/icons/list-add.svg"
            icon.color: palette.buttonText
            ToolTip.visible: hovered
            ToolTip.text: "Create an event or meeting on the focused day"
            onClicked: addMenu.popup(this, 0, height)
            Menu {
                id: addMenu
                MenuItem { objectName: "addNewEvent"; text: "New Event\u2026"; enabled: bar.view.canCreateEvents; onTriggered: bar.view.newEvent("", false) }
                MenuItem { objectName: "addNewMeeting"; text: "New Meeting\u2026"; onTriggered: bar.view.newMeeting("") }
            }
        }
        Button {
            objectName: "calendarRefreshButton"
            text: "Refresh"
            icon.name: "view-refresh"
            icon.source: "qrc:/TovrinMail/Shell/icons/view-refresh.svg"
            icon.color: palette.buttonText
            // Always enabled: each press starts a refresh.
            onClicked: bar.view.refresh()
        }
        Shortcut { sequence: "Ctrl+R"; onActivated: bar.view.refresh() }
    }

    CalendarFilterControls { lists: bar.lists; Layout.fillWidth: true }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        // A width of its own: shared with the period's title, the picker and the arrows moved with
        // each view's title, so the button under the pointer changed from one click to the next.
        TabBar {
            objectName: "calendarScopePicker"
            Layout.preferredWidth: 300
            currentIndex: bar.view.scopes.findIndex(entry => entry.scope === bar.view.scope)
            Repeater {
                model: bar.view.scopes
                TabButton {
                    required property var modelData
                    objectName: "scope:" + modelData.scope
                    text: modelData.label
                    onClicked: bar.view.scope = modelData.scope
                }
            }
        }
        RowLayout {
            spacing: 4
            Layout.fillWidth: true
            Button {
                objectName: "previousButton"
                text: bar.view.previousHelp
                display: AbstractButton.IconOnly
                icon.name: "pan-start"
                icon.source: "qrc:/TovrinMail/Shell/icons/pan-start.svg"
                icon.color: palette.buttonText
                ToolTip.visible: hovered
                ToolTip.text: bar.view.previousHelp
                Accessible.name: bar.view.previousHelp
                onClicked: bar.view.stepFocus(-1)
            }
            Label {
                textFormat: Text.PlainText
                objectName: "navigationTitle"
                text: bar.view.navigationTitle
                font.bold: true
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Button {
                objectName: "nextButton"
                text: bar.view.nextHelp
                display: AbstractButton.IconOnly
                icon.name: "pan-end"
                icon.source: "qrc:/TovrinMail/Shell/icons/pan-end.svg"
                icon.color: palette.buttonText
                ToolTip.visible: hovered
                ToolTip.text: bar.view.nextHelp
                Accessible.name: bar.view.nextHelp
                onClicked: bar.view.stepFocus(1)
            }
            Button { objectName: "todayButton"; text: "Today"; onClicked: bar.view.goToToday() }
        }
    }
}
