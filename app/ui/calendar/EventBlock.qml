// One timed event: title and times in a box bordered in its account's colour. A click opens
// it; a vertical drag moves it in quarter-hours and, on release, asks to update or propose the
// new time; its menu deletes it.
import QtQuick
import QtQuick.Controls
import TovrinMail.Calendar

Item {
    id: block
    required property CalendarView view
    required property string day
    required property var block
    required property real slotWidth
    objectName: "eventBlock:" + block.title
    width: slotWidth
    height: block.height
    y: block.y + (view.dragKey === block.key ? view.dragOffset : 0)
    z: view.dragKey === block.key ? 2 : 1

    Rectangle {
        anchors.fill: parent
        radius: 5
        clip: true
        opacity: block.block.opacity
        color: palette.base
        border.width: 1
        border.color: CalendarColours.withAlpha(block.block.color, palette.highlight, 0.85)
        Column {
            x: block.view.blockPadding(block.slotWidth)
            y: 4
            width: parent.width - 2 * x
            spacing: 2
            Label {
                width: parent.width
                text: block.block.title
                font.pointSize: 8
                font.bold: true
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: block.view.titleLines(block.slotWidth, block.height)
            }
            Label {
                visible: block.view.showsTime(block.slotWidth, block.height)
                width: parent.width
                text: block.block.timeText
                font.pointSize: 7
                opacity: 0.7
                elide: Text.ElideRight
            }
        }
    }
    ResponseLook { anchors.fill: parent; visible: block.block.tentative }

    MouseArea {
        id: pointer
        objectName: "blockPointer"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        preventStealing: true
        property point pressedAt
        property bool dragging: false
        // Scene positions: the block itself moves while it is dragged.
        function scenePoint(mouse) { return pointer.mapToItem(null, mouse.x, mouse.y) }
        onPressed: mouse => { pressedAt = scenePoint(mouse); dragging = false }
        onPositionChanged: mouse => {
            const p = scenePoint(mouse), dy = p.y - pressedAt.y
            if (!dragging && Math.abs(dy) < 8) return
            dragging = true
            block.view.dragMoved(block.block.key, block.day, dy)
        }
        onReleased: mouse => {
            if (mouse.button === Qt.RightButton) { blockMenu.popup(); return }
            const p = scenePoint(mouse)
            if (dragging) block.view.dragEnded(block.block.key, block.day, p.x - pressedAt.x, p.y - pressedAt.y)
            else block.view.openEvent(block.block.key)
            dragging = false
        }
    }
    Menu {
        id: blockMenu
        MenuItem { text: "Delete Event"; onTriggered: block.view.deleteEvent(block.block.key) }
    }
}
