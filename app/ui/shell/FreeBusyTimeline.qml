// Attendees' busy time on an hour scale around the slot; the first row's band moves and
// resizes the slot in 15-minute steps.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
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
    // The first row's drag in progress, in points: every row's band follows it.
    property real dragOffset: 0
    property real leadingOffset: 0
    property real trailingOffset: 0
    readonly property real slotX: timeline.editor.slotStartFraction * timeline.area
    readonly property real slotWidth: Math.max(8, timeline.editor.slotWidthFraction * timeline.area)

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
                Row {
                    objectName: "timelineLabel:" + row.modelData.email
                    width: timeline.labelWidth
                    height: timeline.rowHeight
                    layoutDirection: Qt.RightToLeft
                    spacing: 4
                    Label {
                        textFormat: Text.PlainText
                        visible: row.modelData.unknown
                        text: "Unknown"
                        font.pointSize: 8
                        opacity: 0.7
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Label {
                        textFormat: Text.PlainText
                        width: Math.min(implicitWidth, timeline.labelWidth - (row.modelData.you ? 12 : 0)
                                        - (row.modelData.unknown ? 50 : 0))
                        elide: Text.ElideMiddle
                        text: row.modelData.email + (row.modelData.you ? " (you)" : "")
                        font.pointSize: 8
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    IconImage {
                        objectName: "timelineYouSymbol"
                        visible: row.modelData.you
                        name: "avatar-default"
                        source: "qrc:/TovrinMail/Shell/icons/avatar-default.svg"
                        sourceSize: Qt.size(8, 8)
                        color: palette.placeholderText
                        anchors.verticalCenter: parent.verticalCenter
                    }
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
                    // The hour lines, under the busy blocks.
                    Repeater {
                        model: timeline.editor.timelineMarkers
                        Rectangle {
                            required property var modelData
                            objectName: "timelineHourLine"
                            x: modelData.x * timeline.area
                            width: 1
                            height: timeline.rowHeight
                            color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.08)
                        }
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
                        objectName: interactive ? "timelineSlot" : "timelineBand"
                        readonly property bool interactive: row.index === 0 && !timeline.readOnly
                        // The other rows' bands move with the first row's and shift with its
                        // leading edge; a trailing resize shows on them once it ends.
                        x: timeline.slotX + timeline.dragOffset + timeline.leadingOffset
                        width: interactive ? Math.max(8, timeline.slotWidth - timeline.leadingOffset + timeline.trailingOffset)
                                           : timeline.slotWidth
                        height: timeline.rowHeight
                        radius: 2
                        color: Qt.rgba(0.2, 0.4, 1, !interactive ? 0.08 : moveDrag.active ? 0.2 : 0.1)
                        border.color: Qt.rgba(0.2, 0.4, 1, 0.8)
                        border.width: 1.5
                        HoverHandler {
                            enabled: band.interactive
                            cursorShape: moveDrag.active ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                        }
                        DragHandler {
                            id: moveDrag
                            enabled: band.interactive
                            target: null
                            yAxis.enabled: false
                            onTranslationChanged: timeline.dragOffset = translation.x
                            onActiveChanged: if (!active) { timeline.editor.commitMove(timeline.dragOffset, timeline.area); timeline.dragOffset = 0 }
                        }
                        Rectangle {
                            visible: band.interactive
                            width: 6; height: parent.height
                            color: Qt.rgba(0.2, 0.4, 1, 0.5)
                            HoverHandler { cursorShape: Qt.SizeHorCursor }
                            DragHandler {
                                target: null
                                yAxis.enabled: false
                                cursorShape: Qt.SizeHorCursor
                                onTranslationChanged: timeline.leadingOffset = translation.x
                                onActiveChanged: if (!active) { timeline.editor.commitLeadingResize(timeline.leadingOffset, timeline.area); timeline.leadingOffset = 0 }
                            }
                        }
                        Rectangle {
                            visible: band.interactive
                            anchors.right: parent.right
                            width: 6; height: parent.height
                            color: Qt.rgba(0.2, 0.4, 1, 0.5)
                            HoverHandler { cursorShape: Qt.SizeHorCursor }
                            DragHandler {
                                target: null
                                yAxis.enabled: false
                                cursorShape: Qt.SizeHorCursor
                                onTranslationChanged: timeline.trailingOffset = translation.x
                                onActiveChanged: if (!active) { timeline.editor.commitTrailingResize(timeline.trailingOffset, timeline.area); timeline.trailingOffset = 0 }
                            }
                        }
                    }
                }
            }
        }
    }
}
