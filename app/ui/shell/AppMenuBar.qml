// The menu bar every window of the application carries. Entries are command ids; titles,
// shortcuts and enabled states live in the C++ command table.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

MenuBar {
    id: bar
    objectName: "appMenuBar"

    // Qt 6.4's bar lets go of a closing menu's title only when the title is not hovered (or not
    // enabled). After Escape with the pointer on the title, the next title passed over opened its
    // menu; after a click elsewhere (the open menu had kept hover from the bar) the title stayed
    // lit and its next click only closed. The title is switched off for that moment, so the bar
    // comes to rest; this runs before the bar's own handler, which is connected later.
    function rest(menu) {
        for (let i = 0; i < count; ++i) {
            const title = itemAt(i)
            if (title && title.menu === menu && title.enabled) {
                title.enabled = false
                Qt.callLater(() => { title.enabled = true })
            }
        }
    }
    component BarMenu: Menu {
        onAboutToHide: bar.rest(this)
    }

    BarMenu {
        title: "File"
        CommandItem { command: "file.newItem" }
        MenuSeparator {}
        CommandItem { command: "file.quit" }
    }
    BarMenu {
        title: "Mail"
        CommandItem { command: "mail.compose" }
        MenuSeparator {}
        CommandItem { command: "mail.reply" }
        CommandItem { command: "mail.replyAll" }
        CommandItem { command: "mail.forward" }
        MenuSeparator {}
        CommandItem { command: "mail.toggleRead" }
        CommandItem { command: "mail.delete" }
        MenuSeparator {}
        CommandItem { command: "mail.refresh" }
        CommandItem { command: "mail.moveToFolder" }
        CommandItem { command: "mail.print" }
    }
    BarMenu {
        title: "Calendar"
        CommandItem { command: "calendar.day" }
        CommandItem { command: "calendar.week" }
        CommandItem { command: "calendar.month" }
        MenuSeparator {}
        CommandItem { command: "calendar.newAppointment" }
        CommandItem { command: "calendar.newMeeting" }
        CommandItem { command: "calendar.goToDate" }
    }
    BarMenu {
        title: "View"
        CommandItem { command: "view.toggleSidebar" }
    }
    BarMenu {
        title: "Go"
        CommandItem { command: "go.mail" }
        CommandItem { command: "go.calendar" }
        CommandItem { command: "go.reminders" }
        CommandItem { command: "go.contacts" }
        CommandItem { command: "go.settings" }
        MenuSeparator {}
        CommandItem { command: "go.focusSearch" }
        CommandItem { command: "go.addressBook" }
    }
    BarMenu {
        title: "Reminders"
        CommandItem { command: "reminders.new" }
    }
    BarMenu {
        title: "Help"
        CommandItem { command: "help.guide" }
        CommandItem { command: "help.shortcuts" }
        MenuSeparator {}
        CommandItem { command: "help.feedback" }
    }
    BarMenu {
        title: "Guide topics"
        CommandItem { command: "guide.toc" }
        MenuSeparator {}
        CommandItem { command: "guide.getting-started" }
        CommandItem { command: "guide.reminders-banners" }
        CommandItem { command: "guide.mail" }
        CommandItem { command: "guide.compose" }
        CommandItem { command: "guide.calendar" }
        CommandItem { command: "guide.reminders" }
        CommandItem { command: "guide.contacts" }
        MenuSeparator {}
        CommandItem { command: "guide.settings-accounts" }
        CommandItem { command: "guide.settings-appearance" }
        CommandItem { command: "guide.settings-automation" }
        CommandItem { command: "guide.settings-cleanup" }
        CommandItem { command: "guide.settings-diagnostics" }
        CommandItem { command: "guide.settings-signatures" }
        CommandItem { command: "guide.settings-mail-display" }
        CommandItem { command: "guide.settings-reminders-sounds" }
        CommandItem { command: "guide.settings-rules" }
        CommandItem { command: "guide.settings-security" }
        MenuSeparator {}
        CommandItem { command: "guide.keyboard-shortcuts" }
        CommandItem { command: "guide.calendar-rsvp" }
        CommandItem { command: "guide.privacy" }
        CommandItem { command: "guide.limitations" }
    }
}
