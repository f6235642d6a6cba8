// What the main window's reminder overlays would show, watched while none is made: most of the
// time nothing is due, and a strip, a centre window or the editor is made only while it has
// something to show. Each watch says what that view's own `shown` would say, and the centre
// windows take their overlays from here. Shows nothing.
import QtQuick
import TovrinMail.Shell
import TovrinMail.Reminders

Item {
    id: due
    objectName: "dueReminders"
    MeetingReminderOverlay { id: meetings; calendar: AppContext.calendar }
    TaskReminderOverlay { id: tasks }
    MailFollowUpOverlay { id: followUps }
    readonly property bool meetingStrip: meetings.showsBanner && meetings.hasShownTask
    readonly property bool taskStrip: tasks.showsBanner && tasks.hasShownTask
    readonly property bool followUpStrip: followUps.showsBanner && followUps.hasShownTask
    readonly property bool meetingCentre: meetings.showsCenter && meetings.queueCount > 0
    readonly property bool taskCentre: tasks.showsCenter && tasks.queueCount > 0
    readonly property bool followUpCentre: followUps.showsCenter && followUps.queueCount > 0
    readonly property bool editorOpen: RemindersScreen.editorOpen
    // The centre windows' overlays: made again with each window, the ticked rows would go with
    // it whenever its queue empties, though the window stays in the main window's layer stack.
    readonly property QtObject meetingOverlay: meetings
    readonly property QtObject taskOverlay: tasks
    readonly property QtObject followUpOverlay: followUps
}
