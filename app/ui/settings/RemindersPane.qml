// The "Reminders and sounds" group: new-mail notifications, the reminder lead and all-day time,
// how reminders show, and each event's default sound with a preview; stored at once.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Settings

ColumnLayout {
    id: pane
    objectName: "remindersPane"
    spacing: 8
    RemindersPaneSettings { id: settings }

    component Note: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
        textFormat: Text.StyledText
    }
    Switch {
        objectName: "newMailNotificationsSwitch"
        text: "Notify when new mail arrives"
        checked: settings.newMailNotifications
        onToggled: settings.newMailNotifications = checked
    }
    Note {
        text: "Uses desktop notifications for new unread inbox messages (after the first sync for each inbox). In-app sounds below still play when you are viewing mail."
    }
    RowLayout {
        Label { text: "Minutes before task due or mail follow-up" }
        ComboBox {
            objectName: "reminderLeadPicker"
            Layout.preferredWidth: 240
            model: settings.minuteChoices
            textRole: "label"
            currentIndex: {
                const choices = settings.minuteChoices
                for (let i = 0; i < choices.length; ++i)
                    if (choices[i].minutes === settings.minutesBefore) return i
                return 0
            }
            onActivated: i => settings.minutesBefore = settings.minuteChoices[i].minutes
        }
    }
    RowLayout {
        Label { textFormat: Text.PlainText; objectName: "allDayLabel"; text: "Remind on all-day event days at " + settings.timeLabel(settings.allDayHour, settings.allDayMinute) }
        SpinBox {
            objectName: "allDayHourField"
            from: 0; to: 23
            // A time is typed as well as stepped.
            editable: true
            value: settings.allDayHour
            onValueModified: settings.setAllDayTime(value, settings.allDayMinute)
        }
        SpinBox {
            objectName: "allDayMinuteField"
            from: 0; to: 59
            editable: true
            value: settings.allDayMinute
            onValueModified: settings.setAllDayTime(settings.allDayHour, value)
        }
    }
    RowLayout {
        Label { text: "Show in main window" }
        ComboBox {
            objectName: "presentationPicker"
            Layout.preferredWidth: 240
            model: settings.presentationTitles
            currentIndex: settings.presentationIndex
            onActivated: i => settings.presentationIndex = i
        }
    }
    Label { text: "Sounds"; font.bold: true; Layout.topMargin: 4 }
    Repeater {
        model: settings.slotLabels
        RowLayout {
            required property int index
            required property string modelData
            Label { textFormat: Text.PlainText; text: modelData; Layout.preferredWidth: 220 }
            ComboBox {
                objectName: "globalSoundPicker:" + index
                model: settings.soundChoiceLabels
                readonly property var ids: settings.soundChoiceIds
                // minutesBefore notifies on every change of the pane, choices included.
                currentIndex: { settings.minutesBefore; return ids.indexOf(settings.soundId(index)) }
                onActivated: i => settings.setSoundId(index, ids[i])
            }
            Button {
                objectName: "globalSoundPreview:" + index
                text: "Preview"
                display: AbstractButton.IconOnly
                icon.name: "media-playback-start"
                icon.source: "qrc:/TovrinMail/Shell/icons/media-playback-start.svg"
                icon.color: palette.buttonText
                flat: true
                enabled: { settings.minutesBefore; return settings.soundId(index) !== "none" }
                onClicked: settings.preview(index)
                ToolTip.text: "Preview this sound"
                ToolTip.visible: hovered
            }
        }
    }
    Note {
        text: "These are the defaults for every account. To override sounds for one account, open <b>Settings \u203A Accounts</b>, edit the account, and turn on <b>Use custom sounds for this account</b> under Reminders &amp; sounds. Reminder sounds play for in-app calendar meetings, tasks, and mail follow-ups. Other sounds play when mail arrives in an inbox you have already loaded, when a delete finishes successfully, and when a send completes. Calendar meetings still use a fixed 15-minute lead time (invite VALARM is ignored)."
    }
}
