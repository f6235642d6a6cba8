// Due task reminders across the top of the main column, in blue.
import QtQuick
import TovrinMail.Reminders

ReminderStrip {
    prefix: "task"
    accent: "#1f6feb"
    accentEnd: "#00c8e6"
    iconName: "task-due"
    presets: [{ label: "5m", minutes: 5, prominent: true }, { label: "15m", minutes: 15, prominent: true },
              { label: "1h", minutes: 60, prominent: false }]
    overlay: TaskReminderOverlay {}
}
