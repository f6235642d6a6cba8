// Due meeting reminders across the top of the main column, in orange.
import QtQuick
import TovrinMail.Shell
import TovrinMail.Reminders

ReminderStrip {
    prefix: "meeting"
    accent: "#f0883e"
    accentEnd: "#f5c542"
    iconName: "alarm"
    heading: "Meeting reminder"
    presets: [{ label: "5m", minutes: 5, prominent: true }, { label: "15m", minutes: 15, prominent: true },
              { label: "1h", minutes: 60, prominent: false }]
    overlay: MeetingReminderOverlay { calendar: AppContext.calendar }
}
