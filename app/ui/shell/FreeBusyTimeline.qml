// Attendees' busy time on an hour scale around the slot; the first row's band moves and
// resizes the slot in 15-minute steps.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: timeline
    // The event editor, the create-event form or the composer's meeting request: each gives the
    // rows, marks, slot and commits (free_busy_timeline.hpp makes them).
    required property var editor
    property bool readOnly: false
    readonly property real labelWidth: 130
    readonly property real rowHeight: 22
    readonly property real barHeight: 16
    readonly property real area: Math.max(1, width - labelWidth - 6)

    Column {
        anchors.fill: parent
        anchors.topMargin: 4
        Item {
            width: parent.width
            height: 18
            Repeater {
                model: timeline.editor.timelineMarkers
                Label {
                    textFormat: Text.PlainText
                    required property var modelData
                    x: timeline.labelWidth + 6 + modelData.x * timeline.area - 12
                    text: modelData.label
                    font.pointSize: 7
                    opacity: 0.7
                }
            }
        }
        Repeater {
            model: timeline.editor.freeBusyRows
            Row {
                id: row
                required property var modelData
                required property int index
                height: timeline.rowHeight + 2
                Label {
                    textFormat: Text.PlainText
                    width: timeline.labelWidth
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideMiddle
                    text: row.modelData.email + (row.modelData.you ? " (you)" : "") + (row.modelData.unknown ? "  Unknown" : "")
                    font.pointSize: 8
                }
                Item { width: 6; height: 1 }
                Item {
                    width: timeline.area
                    height: timeline.rowHeight
                    clip: true
                    Accessible.name: row.modelData.email + (row.modelData.you ? ", you" : "") + (row.modelData.unknown ? ". Availability unknown." : "")
                    Rectangle {
                        visible: row.modelData.unknown
                        width: parent.width; height: timeline.barHeight; y: timeline.rowHeight - timeline.barHeight
                        color: Qt.rgba(0.5, 0.5, 0.5, 0.22); radius: 2
                    }
                    Repeater {
                        model: row.modelData.busy
                        Rectangle {
                            required property var modelData
                            x: modelData.x * timeline.area
                            width: Math.max(2, modelData.width * timeline.area)
                            height: timeline.barHeight
                            y: (timeline.rowHeight - timeline.barHeight) / 2
                            radius: 2
                            color: Qt.rgba(1, 0, 0, 0.55)
                        }
                    }
                    Rectangle {
                        id: band
                        objectName: interactive ? "timelineSlot" : ""
                        property real offset: 0
                        property real leading: 0
                        property real trailing: 0
                        readonly property bool interactive: row.index === 0 && !timeline.readOnly
                        x: timeline.editor.slotStartFraction * timeline.area + offset + leading
                        width: Math.max(8, timeline.editor.slotWidthFraction * timeline.area - leading + trailing)
                        height: timeline.rowHeight
                        radius: 2
                        color: Qt.rgba(0.2, 0.4, 1, moveDrag.active ? 0.2 : 0.1)
                        border.color: Qt.rgba(0.2, 0.4, 1, 0.8)
                        border.width: 1.5
                        DragHandler {
                            id: moveDrag
                            enabled: band.interactive
                            target: null
                            yAxis.enabled: false
                            onTranslationChanged: band.offset = translation.x
                            onActiveChanged: if (!active) { timeline.editor.commitMove(band.offset, timeline.area); band.offset = 0 }
                        }
                        Rectangle {
                            visible: band.interactive
                            width: 6; height: parent.height
                            color: Qt.rgba(0.2, 0.4, 1, 0.5)
                            DragHandler {
                                target: null
                                yAxis.enabled: false
                                cursorShape: Qt.SizeHorCursor
                                onTranslationChanged: band.leading = translation.x
                                onActiveChanged: if (!active) { timeline.editor.commitLeadingResize(band.leading, timeline.area); band.leading = 0 }
                            }
                        }
                        Rectangle {
                            visible: band.interactive
                            anchors.right: parent.right
                            width: 6; height: parent.height
                            color: Qt.rgba(0.2, 0.4, 1, 0.5)
                            DragHandler {
                                target: null
                                yAxis.enabled: false
                                cursorShape: Qt.SizeHorCursor
                                onTranslationChanged: band.trailing = translation.x
                                onActiveChanged: if (!active) { timeline.editor.commitTrailingResize(band.trailing, timeline.area); band.trailing = 0 }
                            }
                        }
                    }
                }
            }
        }
    }
}
