// The to-do bar: the calendar day (header, all-day chips, the hour strip with the day's meetings
// in lanes and a marker for now) beside the open tasks, split by a grip; a grip underneath sets
// the band's height. Both sizes are kept in the settings by the bar's state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar
import TovrinMail.Shell
import TovrinMail.Todo

ColumnLayout {
    id: root
    objectName: "mailTodoBar"
    spacing: 0
    readonly property alias bar: todoBar
    readonly property int hourColumnWidth: 44
    readonly property int trackHeight: 44

    // Shown: the tasks and calendars are read afresh.
    MailTodoBar { id: todoBar; Component.onCompleted: todoBar.refreshSources() }
    onVisibleChanged: if (visible) todoBar.refreshSources()
    // The new-event sheet, made when first opened (by its path: it brings the calendar's fields).
    Loader {
        objectName: "createEventSheetLoader"
        readonly property bool wanted: todoBar.createForm.open
        onWantedChanged: make()
        Component.onCompleted: make()
        function make() {
            if (wanted && status === Loader.Null)
                setSource("qrc:/TovrinMail/Todo/MailBarCreateEventSheet.qml", { "form": todoBar.createForm, "parent": Overlay.overlay })
        }
    }

    Item {
        id: band
        objectName: "todoBand"
        Layout.fillWidth: true
        Layout.preferredHeight: todoBar.stripHeight
        clip: true

        // The band's menus (a right click on the day or on the tasks), made the first time each opens.
        MadeOnFirstUse {
            id: calendarMenu
            objectName: "todoCalendarMenuLoader"
            sourceComponent: Menu {
                objectName: "todoCalendarMenu"
                MenuItem {
                    objectName: "todoNewEvent"
                    text: "New Event…"
                    enabled: todoBar.newEventUnavailableReason.length === 0
                    onTriggered: todoBar.newEvent()
                }
                MenuItem { text: "New Meeting…"; onTriggered: todoBar.newMeeting() }
            }
        }
        MadeOnFirstUse {
            id: columnMenu
            objectName: "todoColumnMenuLoader"
            sourceComponent: Menu {
                objectName: "todoColumnMenu"
                MenuItem { text: "New reminder…"; enabled: todoBar.hasAccounts; onTriggered: todoBar.newReminder() }
            }
        }

        // Made the first time the band shows (not while the mail section is hidden or the band
        // closed), then kept.
        Loader {
            objectName: "todoBandLoader"
            anchors.fill: parent
            readonly property bool wanted: todoBar.stripHeight > 0 && root.visible
            active: false
            onWantedChanged: if (wanted) active = true
            Component.onCompleted: if (wanted) active = true
            sourceComponent: RowLayout {
                anchors.fill: parent
                spacing: 0

                // ---- the calendar day
                ColumnLayout {
                    objectName: "todoCalendarColumn"
                    spacing: 6
                    clip: true
                    // Read with the stored width, so a drag of the grip lays the band out again at once.
                    Layout.preferredWidth: { todoBar.storedTaskWidth; return todoBar.calendarWidth(band.width) }
                    Layout.fillHeight: true
                    Layout.bottomMargin: 3
                    RowLayout {
                        spacing: 4
                        Layout.fillWidth: true
                        Label { text: "Calendar"; font.bold: true; font.pixelSize: 12 }
                        ToolButton { objectName: "todoBarPreviousDay"; text: "Previous day"; display: AbstractButton.IconOnly; icon.name: "pan-start"; icon.source: "qrc:/TovrinMail/Shell/icons/pan-start.svg"; icon.color: palette.buttonText; ToolTip.text: "Previous day"; ToolTip.visible: hovered; onClicked: todoBar.stepDays(-1) }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "todoPeekDay"
                            text: todoBar.peekDayTitle
                            font.pixelSize: 12
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        ToolButton { objectName: "todoBarNextDay"; text: "Next day"; display: AbstractButton.IconOnly; icon.name: "pan-end"; icon.source: "qrc:/TovrinMail/Shell/icons/pan-end.svg"; icon.color: palette.buttonText; ToolTip.text: "Next day"; ToolTip.visible: hovered; onClicked: todoBar.stepDays(1) }
                        Button { text: "Today"; font.pixelSize: 10; onClicked: todoBar.goToToday() }
                        ToolButton { objectName: "todoBarOpenCalendar"; text: "Open Calendar"; display: AbstractButton.IconOnly; icon.name: "x-office-calendar"; icon.source: "qrc:/TovrinMail/Shell/icons/x-office-calendar.svg"; icon.color: palette.buttonText; ToolTip.text: "Open Calendar"; ToolTip.visible: hovered; onClicked: todoBar.openCalendar() }
                    }
                    Label {
                        objectName: "todoNoAccount"
                        visible: !todoBar.hasAccounts
                        text: "Add an account under Settings."
                        font.pixelSize: 10
                        color: palette.placeholderText
                    }
                    Item { visible: !todoBar.hasAccounts; Layout.fillHeight: true }
                    ListView {
                        objectName: "todoAllDayChips"
                        visible: todoBar.hasAccounts && todoBar.allDayEvents.length > 0
                        orientation: ListView.Horizontal
                        spacing: 6
                        model: todoBar.allDayEvents
                        Layout.fillWidth: true
                        Layout.preferredHeight: 28
                        // Title and "All day" in a capsule; the viewer's response fades or hatches it.
                        delegate: Item {
                            id: chip
                            required property var modelData
                            objectName: "todoChip:" + modelData.title
                            height: 24
                            width: chipRow.implicitWidth + 16
                            Rectangle {
                                anchors.fill: parent
                                radius: height / 2
                                opacity: chip.modelData.opacity
                                color: Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.14)
                                border.width: chip.modelData.flashing ? 3 : 2
                                border.color: Qt.rgba(chip.modelData.color.r, chip.modelData.color.g, chip.modelData.color.b,
                                                      chip.modelData.flashing ? 1 : 0.55)
                                Behavior on border.width { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
                                Row {
                                    id: chipRow
                                    anchors.centerIn: parent
                                    spacing: 4
                                    Label { textFormat: Text.PlainText; text: chip.modelData.title; font.pixelSize: 10; font.weight: Font.Medium; maximumLineCount: 1 }
                                    Label { text: "All day"; font.pixelSize: 10; color: palette.placeholderText }
                                }
                            }
                            ResponseLook { anchors.fill: parent; visible: chip.modelData.tentative }
                            TapHandler { onTapped: todoBar.openEvent(chip.modelData.key) }
                        }
                    }
                    Flickable {
                        id: strip
                        objectName: "todoTimeline"
                        visible: todoBar.hasAccounts
                        clip: true
                        flickableDirection: Flickable.HorizontalFlick
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        readonly property int span: Math.max(1, todoBar.hourLabels.length)
                        readonly property real hourWidth: Math.max(root.hourColumnWidth, Math.floor(Math.max(1, width) / span))
                        readonly property real gridWidth: hourWidth * span
                        readonly property real track: Math.max(root.trackHeight, height - 12)
                        contentWidth: Math.max(gridWidth, width + 220)
                        contentHeight: height
                        ScrollBar.horizontal: ScrollBar {}
                        // Now in the middle when it is on the strip: on showing, at each tick, on
                        // another day or another number of events (and when the strip is resized).
                        function recentre() {
                            if (todoBar.nowFraction >= 0)
                                contentX = Math.max(0, Math.min(contentWidth - width, onPixel(gridWidth * todoBar.nowFraction - width / 2)))
                        }
                        // On whole device pixels, as they are drawn: a tick that moves now by less
                        // than a pixel moves nothing, and no frame is drawn for it.
                        function onPixel(x) {
                            const ratio = Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
                            return Math.round(x * ratio) / ratio
                        }
                        onGridWidthChanged: recentre()
                        onWidthChanged: recentre()
                        Component.onCompleted: recentre()
                        Connections {
                            target: todoBar
                            function onTimelineRecentreWanted() { strip.recentre() }
                        }

                        Row {
                            Repeater {
                                model: todoBar.hourLabels
                                Column {
                                    required property string modelData
                                    required property int index
                                    objectName: "todoHour:" + index
                                    width: strip.hourWidth
                                    spacing: 4
                                    Label { textFormat: Text.PlainText; text: modelData; font.pixelSize: 9; color: palette.placeholderText }
                                    Rectangle { width: 1; height: strip.track; color: Qt.rgba(0.5, 0.5, 0.5, 0.15) }
                                }
                            }
                        }
                        Rectangle {
                            objectName: "todoNowMarker"
                            visible: todoBar.nowFraction >= 0
                            x: strip.onPixel(strip.gridWidth * todoBar.nowFraction) - 1
                            y: 14
                            width: 2
                            height: strip.track + 4
                            color: palette.highlight
                            opacity: 0.9
                        }
                        Repeater {
                            model: todoBar.timedBlocks
                            Item {
                                id: block
                                required property var modelData
                                readonly property var place: todoBar.blockPlacement(modelData.key, strip.gridWidth, strip.track)
                                objectName: "todoBlock:" + modelData.title
                                visible: place.width !== undefined
                                x: place.x || 0
                                y: place.y || 0
                                width: place.width || 0
                                height: place.height || 0
                                Rectangle {
                                    anchors.fill: parent
                                    radius: 5
                                    opacity: block.modelData.opacity
                                    color: Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.18)
                                    border.width: block.modelData.flashing ? 3 : 1
                                    border.color: Qt.rgba(block.modelData.color.r, block.modelData.color.g, block.modelData.color.b,
                                                          block.modelData.flashing ? 1 : 0.55)
                                    Behavior on border.width { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
                                    Label {
                                        textFormat: Text.PlainText
                                        anchors.fill: parent
                                        anchors.margins: 4
                                        text: block.modelData.title
                                        font.pixelSize: 10
                                        font.weight: Font.Medium
                                        wrapMode: Text.Wrap
                                        maximumLineCount: block.place.titleLines || 1
                                        elide: Text.ElideRight
                                    }
                                }
                                ResponseLook { anchors.fill: parent; visible: block.modelData.tentative }
                                TapHandler { onTapped: todoBar.openEvent(block.modelData.key) }
                            }
                        }
                        Label {
                            objectName: "todoNoTimedEvents"
                            visible: !todoBar.hasTimedEvents
                            width: Math.max(strip.contentWidth, 160)
                            height: strip.height
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            text: "No timed events"
                            font.pixelSize: 10
                            color: palette.placeholderText
                        }
                    }
                }

                TapHandler {
                    target: null
                    acceptedButtons: Qt.RightButton
                    onTapped: calendarMenu.made().popup()
                }

                // ---- the grip between the day and the tasks
                Item {
                    objectName: "todoColumnGrip"
                    Layout.preferredWidth: 14
                    Layout.fillHeight: true
                    z: 100
                    Rectangle { x: 6; width: 1; height: parent.height; color: palette.mid }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.SizeHorCursor
                        property real anchorWidth: 0
                        property real pressX: 0
                        onPressed: mouse => { anchorWidth = Math.max(0, todoBar.storedTaskWidth); pressX = mapToItem(band, mouse.x, 0).x }
                        onPositionChanged: mouse => todoBar.storedTaskWidth = Math.max(0, anchorWidth - (mapToItem(band, mouse.x, 0).x - pressX))
                    }
                }

                // ---- the open tasks
                ColumnLayout {
                    objectName: "todoTaskColumn"
                    spacing: 4
                    clip: true
                    Layout.preferredWidth: { todoBar.storedTaskWidth; return todoBar.taskWidth(band.width) }
                    Layout.fillHeight: true
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "To Do"; font.bold: true; font.pixelSize: 12 }
                        Item { Layout.fillWidth: true }
                        ToolButton { objectName: "todoBarOpenReminders"; text: "Open Reminders"; display: AbstractButton.IconOnly; icon.name: "go-jump"; icon.source: "qrc:/TovrinMail/Shell/icons/go-jump.svg"; icon.color: palette.buttonText; ToolTip.text: "Open Reminders"; ToolTip.visible: hovered; onClicked: todoBar.openReminders() }
                    }
                    ComboBox {
                        objectName: "todoListPicker"
                        visible: todoBar.hasSelectedAccount
                        model: todoBar.listChoices
                        textRole: "title"
                        valueRole: "value"
                        currentIndex: Math.max(0, indexOfValue(todoBar.listFilter))
                        onActivated: todoBar.listFilter = currentValue
                        font.pixelSize: 10
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "todoSelectAccount"
                        visible: !todoBar.hasSelectedAccount
                        text: "Select an account."
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        font.pixelSize: 10
                        color: palette.placeholderText
                    }
                    Button {
                        objectName: "todoNoTasks"
                        visible: todoBar.hasSelectedAccount && todoBar.tasks.length === 0
                        flat: true
                        text: "No open tasks. Click to open Reminders."
                        font.pixelSize: 10
                        onClicked: todoBar.openReminders()
                        Layout.fillWidth: true
                    }
                    ListView {
                        objectName: "todoTaskList"
                        visible: todoBar.hasSelectedAccount && todoBar.tasks.length > 0
                        model: todoBar.tasks
                        spacing: 8
                        clip: true
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        delegate: TodoTaskRow {
                            required property var modelData
                            task: modelData
                            bar: todoBar
                            width: ListView.view.width
                        }
                    }
                    Item { visible: !todoBar.hasSelectedAccount || todoBar.tasks.length === 0; Layout.fillHeight: true }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: columnMenu.made().popup()
                    }
                }
            }
        }
    }

    // ---- the grip under the band, with the button that opens and closes it
    Item {
        objectName: "todoHeightGrip"
        Layout.fillWidth: true
        Layout.preferredHeight: 14
        Rectangle { y: 0; width: parent.width; height: 1; color: palette.mid }
        MouseArea {
            anchors.fill: parent
            anchors.leftMargin: stripToggle.width + 8
            cursorShape: Qt.SizeVerCursor
            property real anchorHeight: 0
            property real pressY: 0
            onPressed: mouse => { anchorHeight = Math.max(0, todoBar.stripHeight); pressY = mapToItem(root, 0, mouse.y).y }
            onPositionChanged: mouse => todoBar.stripHeight = Math.max(0, anchorHeight + (mapToItem(root, 0, mouse.y).y - pressY))
        }
        ToolButton {
            id: stripToggle
            objectName: "todoStripToggle"
            x: 4
            height: parent.height
            width: height + 8
            padding: 0
            icon.width: 10
            icon.height: 10
            text: todoBar.stripHeight > 0 ? "Hide Calendar and To Do" : "Show Calendar and To Do"
            ToolTip.visible: hovered
            ToolTip.text: text
            icon.name: todoBar.stripHeight > 0 ? "pan-up" : "pan-down"
            icon.source: todoBar.stripHeight > 0 ? "qrc:/TovrinMail/Shell/icons/pan-up.svg" : "qrc:/TovrinMail/Shell/icons/pan-down.svg"
            icon.color: palette.buttonText
            display: AbstractButton.IconOnly
            onClicked: todoBar.toggleStrip()
        }
    }
    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: palette.mid }
}
