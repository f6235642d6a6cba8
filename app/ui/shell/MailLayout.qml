// The Mail section's layout: mailboxes | (to-do bar over message list | reader), both dividers kept in the
// settings; the mailbox sidebar collapses with the "mailSidebarCollapsed" setting. The panes'
// content is the mail views' module, loaded by its path (the shell does not import it); the
// layout keeps its state while other sections show.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell

PersistedSplitView {
    id: layout
    objectName: "mailLayout"
    storageKey: "TovrinMail.mailSidebarSplitFraction"
    minFraction: 0
    maxFraction: 0.4
    collapsible: true
    collapsed: AppContext.settings.mailSidebarCollapsed
    // Whether the reading pane holds an inline composer (its slot says so).
    property bool inlineComposerOpen: false
    onCollapsedByUser: AppContext.settings.mailSidebarCollapsed = true

    leftContent: Pane {
        objectName: "mailboxPane"
        padding: 0
        background: Rectangle { color: palette.alternateBase }
        Loader {
            id: sidebarView
            objectName: "mailSidebarLoader"
            anchors.fill: parent
            source: "qrc:/TovrinMail/Mail/MailSidebar.qml"
        }
        Label {
            visible: sidebarView.status !== Loader.Ready
            padding: 10
            text: "Mailboxes"
            font.bold: true
        }
    }

    // The to-do bar lies over the message list and the reader.
    rightContent: ColumnLayout {
        spacing: 0
        Loader {
            objectName: "todoBarLoader"
            Layout.fillWidth: true
            source: "qrc:/TovrinMail/Todo/MailTodoBarView.qml"
        }
        PersistedSplitView {
            objectName: "readingSplit"
            Layout.fillWidth: true
            Layout.fillHeight: true
            storageKey: "TovrinMail.mailReadingSplitFraction"
            minFraction: 0
            maxFraction: 1

            leftContent: Pane {
                objectName: "messageListPane"
                padding: 0
                background: Rectangle { color: palette.base }
                Loader {
                    id: listView
                    objectName: "messageListLoader"
                    anchors.fill: parent
                    source: "qrc:/TovrinMail/Mail/MessageListView.qml"
                }
                // The list's keys (Tab between panes, arrows, Delete) stay out of an open composer.
                Binding {
                    target: listView.item
                    when: listView.item !== null
                    property: "inlineComposerOpen"
                    value: layout.inlineComposerOpen
                }
                Label {
                    visible: listView.status !== Loader.Ready
                    anchors.centerIn: parent
                    text: "No messages"
                    color: palette.placeholderText
                }
            }
            rightContent: Pane {
                objectName: "readerPane"
                padding: 0
                background: Rectangle { color: palette.window }
                // The reading pane of the mail views covers the placeholder once it has loaded.
                Loader {
                    objectName: "readingPaneLoader"
                    anchors.fill: parent
                    z: 0.5
                    source: "qrc:/TovrinMail/Mail/ReadingPane.qml"
                }
                Label {
                    anchors.centerIn: parent
                    text: "No message selected"
                    color: palette.placeholderText
                }
                // The inline composer covers the reader while one is open.
                Loader {
                    id: inlineCompose
                    objectName: "inlineComposeLoader"
                    anchors.fill: parent
                    z: 1
                    source: "qrc:/TovrinMail/Compose/ComposeInline.qml"
                }
                Binding {
                    target: layout
                    property: "inlineComposerOpen"
                    value: inlineCompose.item !== null && inlineCompose.item.holdsComposer === true
                }
            }
        }
    }
}
