// One day's all-day events as equal chips side by side in a rounded card. A click on a chip
// opens it, elsewhere shows the day; the card's menu creates an all-day event or a meeting.
import QtQuick
import QtQuick.Controls
import TovrinMail.Calendar

Rectangle {
    id: cell
    required property CalendarView view
    required property string day
    required property var chips
    objectName: "allDayCell:" + day
    height: Math.max(chipRow.height, 1) + 12
    radius: 8
    clip: true
    color: palette.base
    border.width: 1
    border.color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.18)

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => mouse.button === Qt.RightButton ? cellMenu.popup() : cell.view.goToDay(cell.day)
    }
    Menu {
        id: cellMenu
        MenuItem { text: "New Event\u2026"; enabled: cell.view.canCreateEvents; onTriggered: cell.view.newEvent(cell.day, true) }
        MenuItem { text: "New Meeting\u2026"; onTriggered: cell.view.newMeeting(cell.day) }
    }
    Row {
        id: chipRow
        x: 6; y: 6
        spacing: 2
        height: cell.chips.length > 0 ? 40 : 1
        Repeater {
            model: cell.chips
            Item {
                id: chip
                required property var modelData
                objectName: "allDayChip:" + modelData.title
                width: Math.max(1, (cell.width - 12 - 2 * (cell.chips.length - 1)) / cell.chips.length)
                height: 40
                Rectangle {
                    anchors.fill: parent
                    radius: 4
                    clip: true
                    opacity: chip.modelData.opacity
                    color: palette.button
                    border.width: 1
                    border.color: CalendarColours.withAlpha(chip.modelData.color, palette.highlight, 0.85)
                    Label {
                        id: chipTitle
                        objectName: "allDayChipTitle"
                        textFormat: Text.PlainText
                        anchors.fill: parent
                        anchors.margins: 5
                        text: chip.modelData.title
                        font.pointSize: 8
                        font.bold: true
                        // Lines break between words only; a word wider than the chip (at the
                        // smallest size) puts the title on one elided line instead of splitting it.
                        readonly property bool wordsFit: text.split(/\s+/).every(w => chipMetrics.advanceWidth(w) <= width)
                        wrapMode: wordsFit ? Text.WordWrap : Text.NoWrap
                        maximumLineCount: wordsFit ? 3 : 1
                        FontMetrics { id: chipMetrics; font.family: chipTitle.font.family; font.bold: true; font.pointSize: chipTitle.minimumPointSize }
                        // Long titles shrink to three quarters before they are cut.
                        fontSizeMode: Text.Fit
                        minimumPointSize: 6
                        elide: Text.ElideRight
                    }
                }
                ResponseLook { anchors.fill: parent; visible: chip.modelData.tentative }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: mouse => mouse.button === Qt.RightButton ? chipMenu.popup() : cell.view.openEvent(chip.modelData.key)
                }
                Menu {
                    id: chipMenu
                    MenuItem { text: "Delete Event"; onTriggered: cell.view.deleteEvent(chip.modelData.key) }
                }
            }
        }
    }
}
