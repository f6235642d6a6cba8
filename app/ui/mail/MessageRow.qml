// One row of the message list, of fixed height: the colour strip, the selection checkbox and
// three lines (sender or first recipient with the unread dot, badges and date; subject;
// excerpt). A click selects (Shift extends the range, Ctrl toggles the row), a secondary click
// opens the row's menu. Thread heads of two or more messages carry the thread's toggle.
// Rows are made and reused while the list scrolls: plain items placed by anchors, no layouts
// or styled controls, so a page of new rows costs little. Texts from the mail are plain text:
// markup in a subject or a sender's name is shown as written, never rendered.
import QtQuick
import TovrinMail.Mail

Item {
    id: row
    required property int index
    required property string messageId
    required property string subject
    required property string senderName
    required property string snippet
    required property real receivedAt
    required property bool isRead
    required property bool isStarred
    required property bool isImportant
    required property string category
    required property var followUpAt
    required property bool hasAttachments
    required property string threadId
    required property int threadSize
    required property bool isThreadHead
    required property bool isExpanded
    required property string accountId
    required property string firstRecipient
    // Set by the list: the context menu to open.
    property var contextMenu: null

    objectName: "messageRow:" + subject
    height: 78
    width: ListView.view ? ListView.view.width : 400

    readonly property bool primary: MailView.list.selectedMessageId === messageId
    readonly property bool multi: MailView.selectionRevision >= 0 && MailView.isMultiSelected(messageId)
    readonly property color accountColour: MailView.accountColor(accountId) || palette.highlight
    readonly property color lineColour: isRead ? palette.placeholderText : palette.text
    function tint(alpha) { return Qt.rgba(accountColour.r, accountColour.g, accountColour.b, alpha) }
    function categoryColour(name) {
        switch (name) {
        case "red": return "#e0443e"
        case "orange": return "#f08c2c"
        case "yellow": return "#e8c22e"
        case "green": return "#4caf50"
        case "blue": return "#3d7be0"
        case "purple": return "#9c5cd4"
        default: return "#8e8e93"
        }
    }

    Rectangle {
        id: card
        objectName: "rowCard"
        anchors.fill: parent
        anchors.margins: 2
        radius: 8
        color: row.primary ? row.tint(0.18) : row.multi ? row.tint(0.1) : !row.isRead ? row.tint(0.14) : "transparent"
        border.width: 1
        border.color: row.primary ? row.tint(0.85) : row.isRead ? row.tint(0.22) : row.tint(0.65)

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton) {
                    if (row.contextMenu) row.contextMenu.openFor("row", row.messageId)
                } else {
                    MailView.clickRow(row.messageId, mouse.modifiers)
                }
            }
        }

        Rectangle {
            objectName: "strip"
            x: 4
            y: 6
            width: 4
            height: card.height - 12
            radius: 2
            color: row.category !== "" ? row.categoryColour(row.category) : row.tint(row.isRead ? 0.5 : 1)
        }
        Rectangle {
            objectName: "rowCheck"
            readonly property bool checked: row.multi
            x: 16
            y: 6
            width: 16
            height: 16
            radius: 3
            color: checked ? palette.highlight : palette.base
            border.width: 1
            border.color: checked ? palette.highlight : palette.mid
            Text {
                anchors.centerIn: parent
                visible: parent.checked
                text: "\u2713"
                font.pixelSize: 12
                color: palette.highlightedText
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                onClicked: MailView.setRowChecked(row.messageId, !row.multi)
            }
        }

        Item {
            id: lines
            x: 40
            y: 6
            width: card.width - 48
            height: card.height - 12

            Text {
                id: toggle
                objectName: "threadToggle"
                visible: row.isThreadHead && row.threadSize >= 2
                width: visible ? implicitWidth + 6 : 0
                text: (row.isExpanded ? "\u25BE " : "\u25B8 ") + row.threadSize
                color: palette.placeholderText
                TapHandler { onTapped: MailView.list.toggleConversationExpanded(row.threadId) }
            }
            Text {
                objectName: "sender"
                x: toggle.width
                width: badges.x - x - 6
                text: MailView.showsRecipients ? "To: " + (row.firstRecipient || "...") : row.senderName
                textFormat: Text.PlainText
                font.bold: !row.isRead
                color: row.lineColour
                elide: Text.ElideRight
            }
            Row {
                id: badges
                x: lines.width - width
                height: toggle.implicitHeight
                spacing: 6
                Rectangle {
                    objectName: "unreadDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7
                    height: 7
                    radius: 3.5
                    color: row.isRead ? "transparent" : row.accountColour
                }
                Text { objectName: "attachmentBadge"; visible: row.hasAttachments; text: "+"; font.pixelSize: 10; color: palette.placeholderText; anchors.verticalCenter: parent.verticalCenter; Accessible.name: "Has attachments" }
                Text { objectName: "followUpBadge"; visible: row.followUpAt !== undefined && row.followUpAt !== null; text: "\u2691"; font.pixelSize: 10; color: "#e0443e"; anchors.verticalCenter: parent.verticalCenter; Accessible.name: "Follow up" }
                Text { objectName: "importantBadge"; visible: row.isImportant; text: "!"; font.bold: true; font.pixelSize: 10; color: "#e0443e"; anchors.verticalCenter: parent.verticalCenter; Accessible.name: "Important" }
                Text { objectName: "flaggedBadge"; visible: row.isStarred; text: "\u2605"; font.pixelSize: 10; color: "#f08c2c"; anchors.verticalCenter: parent.verticalCenter; Accessible.name: "Flagged" }
                Text {
                    objectName: "date"
                    anchors.verticalCenter: parent.verticalCenter
                    text: MailView.receivedText(row.receivedAt)
                    font.pixelSize: 10
                    color: palette.placeholderText
                }
            }
            Text {
                objectName: "subject"
                y: 21
                width: lines.width
                text: row.subject
                textFormat: Text.PlainText
                font.bold: !row.isRead
                color: row.lineColour
                elide: Text.ElideRight
            }
            Text {
                objectName: "snippet"
                y: 42
                width: lines.width
                visible: row.snippet !== ""
                text: row.snippet
                textFormat: Text.PlainText
                font.pixelSize: 11
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                color: row.isRead ? palette.placeholderText : Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.85)
            }
        }
    }
}
