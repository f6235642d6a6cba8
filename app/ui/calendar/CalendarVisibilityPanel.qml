// The calendars of the filtered accounts, by account and kind: a row's checkbox shows or hides
// the calendar, calendars the provider lets the user drop carry a remove button (the question
// and its error are asked by the filter strip, which stays in the window); the footer adds a
// shared calendar and shows or hides them all.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar
import TovrinMail.Shell

ColumnLayout {
    id: panel
    required property CalendarListsPanel lists
    signal addSharedCalendar()
    objectName: "calendarVisibilityPanel"
    spacing: 0
    width: 400

    ScrollView {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(440, listColumn.implicitHeight + 16)
        clip: true
        ColumnLayout {
            id: listColumn
            x: 12
            y: 8
            width: panel.width - 24
            spacing: 6
            Label {
                visible: panel.lists.empty
                text: "No calendars yet. Refresh after adding an account, or add a shared calendar."
                wrapMode: Text.Wrap
                opacity: 0.7
                Layout.fillWidth: true
            }
            Repeater {
                model: panel.lists.sections
                ColumnLayout {
                    id: section
                    required property var modelData
                    spacing: 6
                    Layout.fillWidth: true
                    Label { textFormat: Text.PlainText; text: section.modelData.title; font.bold: true; color: section.modelData.color.valid ? section.modelData.color : palette.highlight; topPadding: 8 }
                    Repeater {
                        model: section.modelData.groups
                        ColumnLayout {
                            id: group
                            required property var modelData
                            spacing: 6
                            Label { textFormat: Text.PlainText; text: group.modelData.title; font.pointSize: 8; font.bold: true; opacity: 0.7; topPadding: 4 }
                            Repeater {
                                model: group.modelData.rows
                                RowLayout {
                                    id: row
                                    required property var modelData
                                    spacing: 8
                                    Layout.fillWidth: true
                                    CheckBox {
                                        objectName: "calendarToggle:" + row.modelData.calendarId
                                        checked: row.modelData.shown
                                        text: row.modelData.label + (row.modelData.viewOnly ? "\nView only" : "")
                                        // The calendar's name in its account's colour.
                                        palette.windowText: section.modelData.color.valid ? section.modelData.color : palette.highlight
                                        Layout.fillWidth: true
                                        onClicked: panel.lists.setCalendarVisible(section.modelData.accountId, row.modelData.calendarId, !row.modelData.shown)
                                    }
                                    Button {
                                        id: removeButton
                                        visible: row.modelData.removable
                                        objectName: "removeCalendar:" + row.modelData.calendarId
                                        text: row.modelData.removeHelp
                                        display: AbstractButton.IconOnly
                                        icon.name: "list-remove"
                                        icon.source: "qrc:/TovrinMail/Shell/icons/list-remove.svg"
                                        icon.color: AlertColour.on(palette)
                                        flat: true
                                        // Names a calendar: shown as written, never as markup.
                                        PlainToolTip {
                                            id: removeTip
                                            visible: removeButton.hovered
                                            text: row.modelData.removeHelp
                                        }
                                        onClicked: panel.lists.requestRemoval(section.modelData.accountId, row.modelData.calendarId)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid }
    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 12
        spacing: 12
        Button { text: "Add calendar\u2026"; onClicked: panel.addSharedCalendar() }
        Item { Layout.fillWidth: true }
        Button { objectName: "showAllCalendars"; text: "Show all"; onClicked: panel.lists.showAll() }
        Button { objectName: "hideAllCalendars"; text: "Hide all"; onClicked: panel.lists.hideAll() }
    }
}
