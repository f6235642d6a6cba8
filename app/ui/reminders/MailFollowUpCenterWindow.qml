// Due mail follow-ups in a centre window over the main column, in teal: a card with the subject,
// the sender and the follow-up time for one, a list to tick for two or more.
import QtQuick
import TovrinMail.Reminders

ReminderCenterWindow {
    prefix: "followUp"
    accent: "#14a3a3"
    iconName: "internet-mail"
    kindLabel: "Follow up"
    listTitle: "Mail follow-ups"
    countText: queued + " queued \u2014 select rows, then snooze or clear."
    dismissTitle: "Clear follow-up"
    closeAllHelp: "Clear all"
    presets: [{ label: "15m", minutes: 15, prominent: true }, { label: "1h", minutes: 60, prominent: true },
              { label: "Tomorrow", minutes: 1440, prominent: false }]
    // The main window hands in the overlay it keeps (its ticked rows outlive this window); made
    // alone, the window makes its own.
    property QtObject keptOverlay: null
    overlay: keptOverlay !== null ? keptOverlay : own.object
    Instantiator { id: own; active: keptOverlay === null; delegate: MailFollowUpOverlay {} }
}
