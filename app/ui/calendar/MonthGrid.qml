// The month scope: weekday names over six weeks of day cells, each with its first three events
// and a count of the others. A click on a cell shows that day; a click on an event opens it;
// the cell's menu creates an event or a meeting for the day. Cells come ready from the view-model.
import QtQuick
import QtQuick.Controls
import TovrinMail.Calendar
import TovrinMail.Shell

ScrollView {
    id: grid
    required property CalendarView view
    objectName: "monthGrid"
    clip: true
    contentWidth: availableWidth
    readonly property real cellWidth: Math.max(10, (availableWidth - 6 * 4) / 7)
    readonly property real cellHeight: Math.max(72, (availableHeight - 24 - 6 * 4) / 6)

    Column {
        width: grid.availableWidth
        spacing: 4
        Row {
            spacing: 4
            Repeater {
                model: grid.view.weekdayHeaders
                Label {
                    textFormat: Text.PlainText
                    required property string modelData
                    width: grid.cellWidth
                    height: 20
                    text: modelData
                    font.bold: true
                    opacity: 0.7
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
        Grid {
            columns: 7
            spacing: 4
            Repeater {
                model: grid.view.monthCells
                delegate: Rectangle {
                    id: cell
                    required property int index
                    required property string isoDate
                    required property int dayNumber
                    required property bool placeholder
                    required property bool today
                    required property var events
                    required property int overflow
                    required property string overflowText
                    objectName: placeholder ? "monthPlaceholder" : "monthCell:" + isoDate
                    width: grid.cellWidth
                    height: grid.cellHeight
                    radius: placeholder ? 0 : 6
                    color: placeholder ? palette.button : palette.base
                    border.width: placeholder ? 0 : 1
                    border.color: today ? Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.5)
                                        : Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.2)
                    MouseArea {
                        anchors.fill: parent
                        enabled: !cell.placeholder
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: mouse => mouse.button === Qt.RightButton ? cellMenu.popup() : grid.view.goToDay(cell.isoDate)
                    }
                    Menu {
                        id: cellMenu
                        MenuItem { text: "New Event\u2026"; enabled: grid.view.canCreateEvents; onTriggered: grid.view.newEvent(cell.isoDate, false) }
                        MenuItem { text: "New Meeting\u2026"; onTriggered: grid.view.newMeeting(cell.isoDate) }
                    }
                    Column {
                        visible: !cell.placeholder
                        anchors.fill: parent
                        anchors.margins: 4
                        spacing: 2
                        Label {
                            textFormat: Text.PlainText
                            objectName: "dayNumber"
                            width: parent.width
                            horizontalAlignment: Text.AlignRight
                            text: cell.dayNumber
                            font.bold: cell.today
                            color: cell.today ? AlertColour.accent(palette) : palette.windowText
                        }
                        Repeater {
                            model: cell.events
                            Item {
                                id: row
                                required property var modelData
                                objectName: "monthEvent:" + modelData.title
                                width: parent.width
                                height: rowText.implicitHeight + 6
                                Rectangle {
                                    anchors.fill: parent
                                    radius: 3
                                    clip: true
                                    opacity: row.modelData.opacity
                                    color: palette.base
                                    border.width: 1
                                    border.color: CalendarColours.withAlpha(row.modelData.color, palette.highlight, 0.65)
                                    Label {
                                        textFormat: Text.PlainText
                                        id: rowText
                                        anchors.fill: parent
                                        anchors.margins: 3
                                        text: row.modelData.title
                                        font.pointSize: 8
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                    }
                                }
                                ResponseLook { anchors.fill: parent; visible: row.modelData.tentative }
                                MouseArea {
                                    anchors.fill: parent
                                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                                    onClicked: mouse => mouse.button === Qt.RightButton ? cellMenu.popup() : grid.view.openEvent(row.modelData.key)
                                }
                            }
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "overflow"
                            visible: cell.overflow > 0
                            text: cell.overflowText
                            font.pointSize: 8
                            opacity: 0.7
                        }
                    }
                }
            }
        }
    }
}
