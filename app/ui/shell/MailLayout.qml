// The Mail section's layout: mailboxes | (message list | reader), both dividers kept in the
// settings; the mailbox sidebar collapses with the "mailSidebarCollapsed" setting. The panes'
// content comes with the mail views; the layout keeps its state while other sections show.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

PersistedSplitView {
    id: layout
    objectName: "mailLayout"
    storageKey: "TovrinMail.mailSidebarSplitFraction"
    minFraction: 0
    maxFraction: 0.4
    collapsible: true
    collapsed: AppContext.settings.mailSidebarCollapsed
    onCollapsedByUser: AppContext.settings.mailSidebarCollapsed = true

    leftContent: Pane {
        objectName: "mailboxPane"
        background: Rectangle { color: palette.alternateBase }
        Label {
            text: "Mailboxes"
            font.bold: true
        }
    }

    rightContent: PersistedSplitView {
        objectName: "readingSplit"
        storageKey: "TovrinMail.mailReadingSplitFraction"
        minFraction: 0
        maxFraction: 1

        leftContent: Pane {
            objectName: "messageListPane"
            background: Rectangle { color: palette.base }
            Label {
                anchors.centerIn: parent
                text: "No messages"
                color: palette.placeholderText
            }
        }
        rightContent: Pane {
            objectName: "readerPane"
            background: Rectangle { color: palette.window }
            Label {
                anchors.centerIn: parent
                text: "No message selected"
                color: palette.placeholderText
            }
        }
    }
}
