// Due meeting reminders in a centre window over the main column, in orange.
import QtQuick
import TovrinMail.Shell
import TovrinMail.Reminders

ReminderCenterWindow {
    prefix: "meeting"
    accent: "#f0883e"
    iconName: "alarm"
    listTitle: "Meeting reminders"
    countText: queued + " meetings \u2014 select rows, then snooze or dismiss."
    presets: [{ label: "5m", minutes: 5, prominent: true }, { label: "15m", minutes: 15, prominent: true },
              { label: "1h", minutes: 60, prominent: false }]
    // The main window hands in the overlay it keeps (its ticked rows outlive this window); made
    // alone, the window makes its own.
    property QtObject keptOverlay: null
    overlay: keptOverlay !== null ? keptOverlay : own.object
    Instantiator { id: own; active: keptOverlay === null; delegate: MeetingReminderOverlay { calendar: AppContext.calendar } }
}
