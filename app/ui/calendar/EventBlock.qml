// One timed event: title and times in a box bordered in its account's colour. A click opens
// it; a vertical drag moves it with the pointer and, on release, asks to update or propose the
// new time; its menu deletes it.
import QtQuick
import QtQuick.Controls
import TovrinMail.Calendar

Item {
    id: blockItem
    required property CalendarView view
    required property string day
    required property var entry
    required property real slotWidth
    objectName: "eventBlock:" + entry.title
    width: slotWidth
    height: entry.height
    y: entry.y + (view.dragKey === entry.key ? view.dragOffset : 0)
    z: view.dragKey === entry.key ? 2 : 1

    Rectangle {
        anchors.fill: parent
        radius: 5
        clip: true
        opacity: blockItem.entry.opacity
        color: palette.base
        border.width: 1
        border.color: CalendarColours.withAlpha(blockItem.entry.color, palette.highlight, 0.85)
        Column {
            x: blockItem.view.blockPadding(blockItem.slotWidth)
            y: 4
            width: parent.width - 2 * x
            spacing: 2
            Label {
                id: titleLabel
                objectName: "eventBlockTitle"
                textFormat: Text.PlainText
                width: parent.width
                text: blockItem.entry.title
                font.pointSize: 8
                font.bold: true
                // Lines break between words only: a word wider than the block puts the title on
                // one elided line rather than being split ("Standu" / "p").
                readonly property bool wordsFit: text.split(/\s+/).every(w => titleMetrics.advanceWidth(w) <= width)
                wrapMode: wordsFit ? Text.WordWrap : Text.NoWrap
                elide: Text.ElideRight
                maximumLineCount: wordsFit ? blockItem.view.titleLines(blockItem.slotWidth, blockItem.height) : 1
                FontMetrics { id: titleMetrics; font: titleLabel.font }
            }
            Label {
                textFormat: Text.PlainText
                visible: blockItem.view.showsTime(blockItem.slotWidth, blockItem.height)
                width: parent.width
                text: blockItem.entry.timeText
                font.pointSize: 7
                opacity: 0.7
                elide: Text.ElideRight
            }
        }
    }
    ResponseLook { anchors.fill: parent; visible: blockItem.entry.tentative }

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
            blockItem.view.dragMoved(blockItem.entry.key, blockItem.day, dy)
        }
        onReleased: mouse => {
            if (mouse.button === Qt.RightButton) { blockMenu.popup(); return }
            const p = scenePoint(mouse)
            if (dragging) blockItem.view.dragEnded(blockItem.entry.key, blockItem.day, p.x - pressedAt.x, p.y - pressedAt.y)
            else blockItem.view.openEvent(blockItem.entry.key)
            dragging = false
        }
    }
    Menu {
        id: blockMenu
        MenuItem { text: "Delete Event"; onTriggered: blockItem.view.deleteEvent(blockItem.entry.key) }
    }
}
