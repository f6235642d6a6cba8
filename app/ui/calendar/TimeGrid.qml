// The week scope (seven day columns under compact day headers) and the day scope (one column):
// a 48-point gutter, the all-day row and the timed grid, 44 points an hour. The grid covers
// 06:00-22:00, more when events lie outside, and opens at its top: the header row, the all-day
// row, then the grid's first hour.
import QtQuick
import QtQuick.Controls
import TovrinMail.Calendar
import TovrinMail.Shell

ScrollView {
    id: grid
    required property CalendarView view
    property bool dayMode: false
    objectName: dayMode ? "dayGrid" : "weekGrid"
    clip: true
    contentWidth: availableWidth
    readonly property real gutter: 48
    readonly property real gap: dayMode ? 6 : 4
    readonly property int columns: Math.max(1, view.dayColumns.count)
    readonly property real columnWidth: Math.max(10, (availableWidth - gutter - gap * columns) / columns)

    function scrollToTop() {
        const flick = grid.contentItem
        if (flick && flick.contentY !== undefined)
            flick.contentY = 0
    }
    // At the top when shown and when the period changes; a sync keeps the user's position.
    readonly property string period: view.navigationTitle
    onPeriodChanged: Qt.callLater(scrollToTop)
    Component.onCompleted: Qt.callLater(scrollToTop)

    Column {
        id: content
        width: grid.availableWidth
        spacing: 0

        // The day scope's menu anywhere outside the all-day cell, the column and the blocks.
        TapHandler {
            enabled: grid.dayMode
            acceptedButtons: Qt.RightButton
            onTapped: dayMenu.popup()
        }
        Menu {
            id: dayMenu
            objectName: "dayScopeMenu"
            MenuItem { text: "New Event\u2026"; enabled: grid.view.canCreateEvents; onTriggered: grid.view.newEvent("", false) }
            MenuItem { text: "New Meeting\u2026"; onTriggered: grid.view.newMeeting("") }
        }

        Row {
            visible: !grid.dayMode
            spacing: grid.gap
            bottomPadding: 4
            Item { width: grid.gutter; height: 1 }
            Repeater {
                model: grid.dayMode ? null : grid.view.dayColumns
                delegate: Rectangle {
                    id: header
                    required property string isoDate
                    required property string weekday
                    required property int dayNumber
                    required property bool today
                    objectName: "weekHeader:" + isoDate
                    width: grid.columnWidth
                    height: headerColumn.implicitHeight + 16
                    radius: 8
                    color: palette.base
                    border.width: 1
                    border.color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.18)
                    Column {
                        id: headerColumn
                        x: 8; y: 8
                        spacing: 4
                        Label { textFormat: Text.PlainText; text: header.weekday; font.bold: true }
                        Label {
                            textFormat: Text.PlainText
                            text: header.dayNumber
                            font.pixelSize: 18
                            font.bold: header.today
                            color: header.today ? AlertColour.accent(palette) : palette.windowText
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: mouse => mouse.button === Qt.RightButton ? headerMenu.popup() : grid.view.goToDay(header.isoDate)
                    }
                    Menu {
                        id: headerMenu
                        MenuItem { text: "New Event\u2026"; enabled: grid.view.canCreateEvents; onTriggered: grid.view.newEvent(header.isoDate, false) }
                        MenuItem { text: "New Meeting\u2026"; onTriggered: grid.view.newMeeting(header.isoDate) }
                    }
                }
            }
        }

        Row {
            spacing: grid.gap
            bottomPadding: grid.dayMode ? 8 : 4
            Label {
                width: grid.gutter
                text: "All\nday"
                font.pointSize: 8
                opacity: 0.7
                horizontalAlignment: Text.AlignRight
            }
            Repeater {
                model: grid.view.dayColumns
                delegate: AllDayCell {
                    required property string isoDate
                    required property var allDay
                    view: grid.view
                    day: isoDate
                    chips: allDay
                    width: grid.columnWidth
                }
            }
        }

        Row {
            id: timedRow
            spacing: grid.gap
            topPadding: 4
            bottomPadding: 4
            Column {
                objectName: "hourLabels"
                width: grid.gutter
                Repeater {
                    model: grid.view.hourLabels
                    Label {
                        textFormat: Text.PlainText
                        required property var modelData
                        width: grid.gutter - 4
                        height: 44
                        text: modelData.text
                        font.pointSize: 8
                        fontSizeMode: Text.HorizontalFit
                        minimumPointSize: 5
                        opacity: 0.7
                        horizontalAlignment: Text.AlignRight
                    }
                }
            }
            Repeater {
                model: grid.view.dayColumns
                delegate: Rectangle {
                    id: column
                    required property string isoDate
                    required property var blocks
                    required property int totalColumns
                    objectName: "timedColumn:" + isoDate
                    width: grid.columnWidth
                    height: grid.view.timelineHeight
                    radius: grid.dayMode ? 0 : 8
                    clip: true
                    color: grid.dayMode ? "transparent" : palette.base
                    border.width: grid.dayMode ? 0 : 1
                    border.color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.18)
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: mouse => {
                            if (mouse.button === Qt.RightButton) columnMenu.popup()
                            else if (!grid.dayMode) grid.view.goToDay(column.isoDate)
                        }
                    }
                    Menu {
                        id: columnMenu
                        MenuItem { text: "New Event\u2026"; enabled: grid.view.canCreateEvents; onTriggered: grid.view.newEvent(column.isoDate, false) }
                        MenuItem { text: "New Meeting\u2026"; onTriggered: grid.view.newMeeting(column.isoDate) }
                    }
                    TimedDayArea {
                        anchors.fill: parent
                        view: grid.view
                        day: column.isoDate
                        blocks: column.blocks
                        totalColumns: column.totalColumns
                    }
                }
            }
        }
    }
}
