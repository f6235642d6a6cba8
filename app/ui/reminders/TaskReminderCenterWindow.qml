// Due task reminders in a centre window over the main column, in blue.
import QtQuick
import TovrinMail.Reminders

ReminderCenterWindow {
    prefix: "task"
    accent: "#1f6feb"
    iconName: "task-due"
    presets: [{ label: "5m", minutes: 5, prominent: true }, { label: "15m", minutes: 15, prominent: true },
              { label: "1h", minutes: 60, prominent: false }]
    overlay: TaskReminderOverlay {}
}
