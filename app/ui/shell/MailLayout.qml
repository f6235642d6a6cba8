// The Mail section's layout: mailboxes, message list and reader side by side. The panes'
// content comes with the mail views; the layout keeps its state while other sections show.
import QtQuick
import QtQuick.Controls

SplitView {
    objectName: "mailLayout"
    orientation: Qt.Horizontal

    Pane {
        objectName: "mailboxPane"
        SplitView.preferredWidth: 220
        SplitView.minimumWidth: 160
        background: Rectangle { color: palette.alternateBase }
        Label {
            text: "Mailboxes"
            font.bold: true
        }
    }

    Pane {
        objectName: "messageListPane"
        SplitView.preferredWidth: 380
        SplitView.minimumWidth: 240
        background: Rectangle { color: palette.base }
        Label {
            anchors.centerIn: parent
            text: "No messages"
            color: palette.placeholderText
        }
    }

    Pane {
        objectName: "readerPane"
        SplitView.fillWidth: true
        background: Rectangle { color: palette.window }
        Label {
            anchors.centerIn: parent
            text: "No message selected"
            color: palette.placeholderText
        }
    }
}
