// The due task reminders over the main column: a card for the only one, or a list to tick with
// batch snooze and dismiss for two or more. Dims what lies under it and catches its clicks.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Reminders

Item {
    id: centre
    objectName: "taskReminderCenter"
    readonly property alias overlay: overlay
    visible: overlay.showsCenter && overlay.queueCount > 0

    TaskReminderOverlay { id: overlay }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.48)
        MouseArea { anchors.fill: parent }
    }
    ToolButton {
        objectName: "taskCenterClose"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 14
        text: "\u2715"
        ToolTip.text: overlay.queueCount > 1 ? "Dismiss all" : "Close"
        onClicked: overlay.queueCount > 1 ? overlay.dismissAll() : overlay.dismiss(overlay.queue[0].key)
    }

    Pane {
        anchors.centerIn: parent
        padding: 22
        width: overlay.queueCount > 1 ? 500 : 470
        background: Rectangle {
            radius: 14
            color: palette.window
            border.width: 2
            border.color: Qt.rgba(0, 0.48, 1, 0.45)
        }

        // One task: its card.
        ColumnLayout {
            objectName: "taskSingleCard"
            visible: overlay.queueCount === 1
            width: parent.width
            spacing: 16
            RowLayout {
                spacing: 12
                Label { text: "\u2611"; font.pixelSize: 30; color: "#1f6feb"; Layout.alignment: Qt.AlignTop }
                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Label {
                        text: overlay.queueCount === 1 ? overlay.queue[0].title : ""
                        font.bold: true
                        font.pixelSize: 18
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        text: overlay.queueCount === 1 ? overlay.queue[0].subtitle : ""
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        visible: text.length > 0
                        text: overlay.queueCount === 1 && overlay.shownKey === overlay.queue[0].key ? overlay.shownNotes : ""
                        color: palette.placeholderText
                        maximumLineCount: 6
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
            RowLayout {
                spacing: 10
                Repeater {
                    model: [{ label: "5m", minutes: 5 }, { label: "15m", minutes: 15 }, { label: "1h", minutes: 60 }]
                    Button {
                        required property var modelData
                        objectName: "taskCardSnooze:" + modelData.label
                        text: modelData.label
                        highlighted: modelData.minutes !== 60
                        onClicked: overlay.snooze(overlay.queue[0].key, modelData.minutes)
                    }
                }
                Button {
                    objectName: "taskCardDismiss"
                    text: "Dismiss"
                    onClicked: overlay.dismiss(overlay.queue[0].key)
                }
            }
        }

        // Two or more: tick rows, then snooze or dismiss them together.
        ColumnLayout {
            objectName: "taskMultiCard"
            visible: overlay.queueCount > 1
            width: parent.width
            spacing: 14
            RowLayout {
                spacing: 12
                Label { text: "\u2611"; font.pixelSize: 30; color: "#1f6feb"; Layout.alignment: Qt.AlignTop }
                ColumnLayout {
                    spacing: 4
                    Label { text: "Reminders"; font.bold: true; font.pixelSize: 18 }
                    Label {
                        text: overlay.queueCount + " queued \u2014 select rows, then snooze or dismiss."
                        font.pixelSize: 11
                        color: palette.placeholderText
                    }
                }
            }
            ListView {
                objectName: "taskQueueRows"
                model: overlay.queue
                spacing: 6
                clip: true
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(300, contentHeight)
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: ItemDelegate {
                    required property var modelData
                    objectName: "taskQueueRow:" + modelData.title
                    width: ListView.view.width
                    onClicked: overlay.toggle(modelData.key)
                    contentItem: RowLayout {
                        spacing: 10
                        Label { text: modelData.selected ? "\u2611" : "\u2610"; color: modelData.selected ? "#1f6feb" : palette.placeholderText; font.pixelSize: 16 }
                        ColumnLayout {
                            spacing: 2
                            Label { text: modelData.title; font.bold: true }
                            Label { text: modelData.subtitle; font.pixelSize: 11; color: palette.placeholderText }
                        }
                    }
                }
            }
            RowLayout {
                spacing: 12
                Button {
                    objectName: "taskSelectAll"
                    text: "Select all"
                    font.pixelSize: 11
                    enabled: overlay.selectionCount !== overlay.queueCount
                    onClicked: overlay.selectAll()
                }
                Button {
                    objectName: "taskDeselectAll"
                    text: "Deselect all"
                    font.pixelSize: 11
                    enabled: overlay.selectionCount > 0
                    onClicked: overlay.deselectAll()
                }
            }
            ReminderMultiQueueToolbar {
                objectName: "taskMultiToolbar"
                snoozePresets: [{ label: "5m", minutes: 5 }, { label: "15m", minutes: 15 }, { label: "1h", minutes: 60 }]
                isEnabled: overlay.selectionCount > 0
                accent: "#1f6feb"
                dismissTitle: "Dismiss"
                onSnoozePressed: minutes => overlay.snoozeSelected(minutes)
                onDismissPressed: overlay.dismissSelected()
            }
        }
    }
}
