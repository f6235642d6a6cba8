// Due reminders over the main column: a card for the only one, or a list to tick with batch
// snooze and dismiss for two or more. Dims what lies under it and catches its clicks. Each kind
// (tasks, meetings, mail follow-ups) hands in its overlay, its accent, its snooze presets and its
// texts.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

Item {
    id: centre
    required property QtObject overlay
    property string prefix
    property color accent
    property string iconName   // the kind's icon: the theme's, else our own
    property var presets: []   // [{label, minutes, prominent}]
    property string listTitle: "Reminders"
    // The number queued (none until the overlay is there).
    readonly property int queued: centre.overlay ? centre.overlay.queueCount : 0
    property string countText: centre.queued + " queued \u2014 select rows, then snooze or dismiss."
    property string dismissTitle: "Dismiss"
    property string closeAllHelp: "Dismiss all"
    // A line above the single card's title naming its kind ("" : none).
    property string kindLabel: ""
    objectName: prefix + "ReminderCenter"
    readonly property bool shown: centre.overlay !== null && centre.overlay.showsCenter && centre.overlay.queueCount > 0
    visible: shown

    // Escape (routed by the window's ReminderEscapeRouter): the card's dismiss, or the list's
    // for the ticked rows; nothing while none is ticked.
    function takeEscape() {
        if (!centre.shown) return
        if (centre.overlay.queueCount === 1) centre.overlay.dismiss(centre.overlay.queue[0].key)
        else if (centre.overlay.selectionCount > 0) centre.overlay.dismissSelected()
    }

    // Made while shown: most of the time nothing is due.
    Loader {
        anchors.fill: parent
        active: centre.shown
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.48)
                MouseArea { anchors.fill: parent }
            }
            // "Close" on the card, named for what it does on the list ("Dismiss all", "Clear all").
            ToolButton {
                objectName: centre.prefix + "CenterClose"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 14
                text: centre.overlay.queueCount > 1 ? centre.closeAllHelp : "Close"
                display: AbstractButton.IconOnly
                icon.name: "window-close"
                icon.source: "qrc:/TovrinMail/Shell/icons/window-close.svg"
                icon.color: palette.buttonText
                ToolTip.visible: hovered
                ToolTip.text: text
                onClicked: centre.overlay.queueCount > 1 ? centre.overlay.dismissAll() : centre.overlay.dismiss(centre.overlay.queue[0].key)
            }

            Pane {
                objectName: centre.prefix + "CenterPanel"
                anchors.centerIn: parent
                padding: 22
                width: centre.overlay.queueCount > 1 ? 500 : 470
                // Two cards, one shown: the panel cannot size itself from more than one child.
                contentHeight: centre.overlay.queueCount > 1 ? multiCard.implicitHeight : singleCard.implicitHeight
                background: Rectangle {
                    radius: 14
                    color: palette.window
                    border.width: 2
                    border.color: Qt.rgba(centre.accent.r, centre.accent.g, centre.accent.b, 0.45)
                }

                // One alert: its card.
                ColumnLayout {
                    id: singleCard
                    objectName: centre.prefix + "SingleCard"
                    visible: centre.overlay.queueCount === 1
                    width: parent.width
                    spacing: 16
                    RowLayout {
                        spacing: 12
                        IconImage { name: centre.iconName; source: "qrc:/TovrinMail/Shell/icons/" + centre.iconName + ".svg"; sourceSize: Qt.size(30, 30); color: centre.accent; Layout.alignment: Qt.AlignTop }
                        ColumnLayout {
                            spacing: 6
                            Layout.fillWidth: true
                            Label {
                                textFormat: Text.PlainText
                                visible: centre.kindLabel.length > 0
                                text: centre.kindLabel
                                font.pixelSize: 11
                                font.bold: true
                                color: palette.placeholderText
                            }
                            Label {
                                textFormat: Text.PlainText
                                text: centre.overlay.queueCount === 1 ? centre.overlay.queue[0].title : ""
                                font.bold: true
                                font.pixelSize: 18
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            Label {
                                textFormat: Text.PlainText
                                text: centre.overlay.queueCount === 1 ? centre.overlay.queue[0].subtitle : ""
                                color: palette.placeholderText
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            // A meeting's place and organiser.
                            RowLayout {
                                objectName: centre.prefix + "CardLocation"
                                visible: centre.overlay.queueCount === 1 && centre.overlay.queue[0].location.length > 0
                                spacing: 4
                                Layout.fillWidth: true
                                IconImage {
                                    name: "mark-location"
                                    source: "qrc:/TovrinMail/Shell/icons/mark-location.svg"
                                    sourceSize: Qt.size(12, 12)
                                    color: palette.text
                                }
                                Label {
                                    textFormat: Text.PlainText
                                    text: centre.overlay.queueCount === 1 ? centre.overlay.queue[0].location : ""
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                            }
                            Label {
                                textFormat: Text.PlainText
                                objectName: centre.prefix + "CardOrganizer"
                                visible: text.length > 0
                                text: centre.overlay.queueCount === 1 ? centre.overlay.queue[0].organizer : ""
                                color: palette.placeholderText
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            Label {
                                textFormat: Text.PlainText
                                objectName: centre.prefix + "CardDetail"
                                visible: text.length > 0
                                text: centre.overlay.queueCount === 1 ? centre.overlay.queue[0].longDetail : ""
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            Label {
                                textFormat: Text.PlainText
                                visible: text.length > 0
                                text: centre.overlay.queueCount === 1 && centre.overlay.shownKey === centre.overlay.queue[0].key ? centre.overlay.shownNotes : ""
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
                            model: centre.presets
                            Button {
                                required property var modelData
                                objectName: centre.prefix + "CardSnooze:" + modelData.label
                                text: modelData.label
                                highlighted: modelData.prominent
                                palette.highlight: centre.accent
                                onClicked: centre.overlay.snooze(centre.overlay.queue[0].key, modelData.minutes)
                            }
                        }
                        Button {
                            objectName: centre.prefix + "CardDismiss"
                            text: centre.dismissTitle
                            onClicked: centre.overlay.dismiss(centre.overlay.queue[0].key)
                        }
                    }
                }

                // Two or more: tick rows, then snooze or dismiss them together.
                ColumnLayout {
                    id: multiCard
                    objectName: centre.prefix + "MultiCard"
                    visible: centre.overlay.queueCount > 1
                    width: parent.width
                    spacing: 14
                    RowLayout {
                        spacing: 12
                        IconImage { name: centre.iconName; source: "qrc:/TovrinMail/Shell/icons/" + centre.iconName + ".svg"; sourceSize: Qt.size(30, 30); color: centre.accent; Layout.alignment: Qt.AlignTop }
                        ColumnLayout {
                            spacing: 4
                            Label { textFormat: Text.PlainText; text: centre.listTitle; font.bold: true; font.pixelSize: 18 }
                            Label {
                                textFormat: Text.PlainText
                                text: centre.countText
                                font.pixelSize: 11
                                color: palette.placeholderText
                            }
                        }
                    }
                    ListView {
                        objectName: centre.prefix + "QueueRows"
                        model: centre.overlay.queue
                        spacing: 6
                        clip: true
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(300, contentHeight)
                        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                        delegate: ItemDelegate {
                            required property var modelData
                            objectName: centre.prefix + "QueueRow:" + modelData.title
                            width: ListView.view.width
                            onClicked: centre.overlay.toggle(modelData.key)
                            contentItem: RowLayout {
                                spacing: 10
                                // The row's tick box (the whole row toggles it).
                                Rectangle {
                                    objectName: "queueRowCheck"
                                    implicitWidth: 16
                                    implicitHeight: 16
                                    radius: 3
                                    color: modelData.selected ? centre.accent : palette.base
                                    border.width: 1
                                    border.color: modelData.selected ? centre.accent : palette.mid
                                    IconImage {
                                        anchors.centerIn: parent
                                        visible: modelData.selected
                                        name: "object-select"
                                        source: "qrc:/TovrinMail/Shell/icons/object-select.svg"
                                        sourceSize: Qt.size(12, 12)
                                        color: "white"
                                    }
                                }
                                ColumnLayout {
                                    spacing: 2
                                    Label { textFormat: Text.PlainText; text: modelData.title; font.bold: true }
                                    Label { textFormat: Text.PlainText; text: modelData.subtitle; font.pixelSize: 11; color: palette.placeholderText }
                                    Label {
                                        textFormat: Text.PlainText
                                        visible: text.length > 0
                                        text: modelData.detail
                                        font.pixelSize: 10
                                        color: palette.placeholderText
                                        opacity: 0.8
                                    }
                                }
                            }
                        }
                    }
                    RowLayout {
                        spacing: 12
                        Button {
                            objectName: centre.prefix + "SelectAll"
                            text: "Select all"
                            font.pixelSize: 11
                            enabled: centre.overlay.selectionCount !== centre.overlay.queueCount
                            onClicked: centre.overlay.selectAll()
                        }
                        Button {
                            objectName: centre.prefix + "DeselectAll"
                            text: "Deselect all"
                            font.pixelSize: 11
                            enabled: centre.overlay.selectionCount > 0
                            onClicked: centre.overlay.deselectAll()
                        }
                    }
                    ReminderMultiQueueToolbar {
                        objectName: centre.prefix + "MultiToolbar"
                        snoozePresets: centre.presets
                        isEnabled: centre.overlay.selectionCount > 0
                        accent: centre.accent
                        dismissTitle: centre.dismissTitle
                        onSnoozePressed: minutes => centre.overlay.snoozeSelected(minutes)
                        onDismissPressed: centre.overlay.dismissSelected()
                    }
                }
            }
        }
    }
}
