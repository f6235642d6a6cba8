// Due mail follow-ups across the top of the main column, in teal: the subject and, when it has
// one, the follow-up time; no close control ("Clear follow-up" clears the message's date).
import QtQuick
import TovrinMail.Reminders

ReminderStrip {
    prefix: "followUp"
    accent: "#14a3a3"
    accentEnd: "#1f6feb"
    iconName: "internet-mail"
    heading: "Mail follow-up"
    dismissTitle: "Clear follow-up"
    line: overlay.shownDetail
    closable: false
    presets: [{ label: "15m", minutes: 15, prominent: true }, { label: "1h", minutes: 60, prominent: true },
              { label: "Tomorrow", minutes: 1440, prominent: false }]
    overlay: MailFollowUpOverlay {}
}
