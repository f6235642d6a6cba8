// One row of the message list, of fixed height: the colour strip, the selection checkbox and
// three lines (sender or first recipient with the unread dot, badges and date; subject;
// excerpt of at most two lines). A click selects (Shift extends the range, Ctrl toggles the row), a secondary click
// opens the row's menu. A conversation of two or more messages opens with its header: the
// open/closed toggle, "N messages" and the date of its newest message (the head row's), in the
// same row height: the head's excerpt keeps one line.
// Rows are made and reused while the list scrolls: plain items placed by anchors, no layouts
// or styled controls, so a page of new rows costs little. The row's values and what it shows
// (texts, colours, selection) live in MessageRowItem: a reused row is refilled without making
// script values, and the bindings below only pass them on. Texts from the mail are plain
// text: markup in a subject or a sender's name is shown as written, never rendered.
import QtQuick
import QtQuick.Controls.impl
import TovrinMail.Mail

MessageRowItem {
    id: row
    required messageId
    required subject
    required senderName
    required snippet
    required receivedAt
    required isRead
    required isStarred
    required isImportant
    required category
    required followUpAt
    required hasAttachments
    required threadId
    required threadSize
    required isThreadHead
    required isExpanded
    required accountId
    required firstRecipient
    // Set by the list: the context menu to open.
    property var contextMenu: null

    view: MailView
    accentColour: palette.highlight
    textColour: palette.text
    placeholderColour: palette.placeholderText
    height: 90
    width: ListView.view ? ListView.view.width : 400

    // The conversation's header: a button over the whole band, made on a conversation's head
    // row only.
    Loader {
        id: threadHeader
        active: row.showsToggle
        visible: active
        x: 8
        width: parent.width - 16
        height: row.showsToggle ? 20 : 0
        sourceComponent: Item {
            objectName: "threadToggle"
            Accessible.role: Accessible.Button
            Accessible.name: row.isExpanded ? "Collapse conversation" : "Expand conversation"
            IconImage {
                id: toggleIcon
                objectName: "threadToggleIcon"
                anchors.verticalCenter: parent.verticalCenter
                name: row.isExpanded ? "pan-down" : "pan-end"
                source: row.isExpanded ? "qrc:/TovrinMail/Shell/icons/pan-down.svg" : "qrc:/TovrinMail/Shell/icons/pan-end.svg"
                sourceSize: Qt.size(12, 12)
                color: row.placeholderColour
            }
            Text {
                objectName: "threadCount"
                x: 18
                anchors.verticalCenter: parent.verticalCenter
                width: threadDate.x - x - 8
                textFormat: Text.PlainText
                text: row.toggleText
                color: row.placeholderColour
                elide: Text.ElideRight
            }
            Text {
                id: threadDate
                objectName: "threadDate"
                x: parent.width - width
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: row.dateText
                font.pixelSize: 10
                color: row.placeholderColour
            }
            TapHandler { onTapped: MailView.list.toggleConversationExpanded(row.threadId) }
        }
    }

    Rectangle {
        id: card
        objectName: "rowCard"
        anchors.fill: parent
        anchors.topMargin: 2 + threadHeader.height
        anchors.margins: 2
        radius: 8
        color: row.cardColour
        border.width: 1
        border.color: row.borderColour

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
            color: row.stripColour
        }
        Rectangle {
            id: check
            objectName: "rowCheck"
            readonly property bool checked: row.multi
            x: 16
            y: 6
            width: 16
            height: 16
            radius: 3
            color: check.checked ? palette.highlight : palette.base
            border.width: 1
            border.color: check.checked ? palette.highlight : palette.mid
            IconImage {
                anchors.centerIn: parent
                visible: check.checked
                name: "object-select"
                source: "qrc:/TovrinMail/Shell/icons/object-select.svg"
                sourceSize: Qt.size(12, 12)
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
                id: sender
                objectName: "sender"
                width: badges.x - 6
                text: row.senderText
                textFormat: Text.PlainText
                font.bold: !row.isRead
                color: row.lineColour
                elide: Text.ElideRight
            }
            Row {
                id: badges
                x: lines.width - badges.width
                height: sender.implicitHeight
                spacing: 6
                Rectangle {
                    objectName: "unreadDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7
                    height: 7
                    radius: 3.5
                    color: row.dotColour
                }
                // Icons of the theme, else the application's own: no font glyph that may be missing.
                IconImage { objectName: "attachmentBadge"; visible: row.hasAttachments; name: "mail-attachment"; source: "qrc:/TovrinMail/Shell/icons/mail-attachment.svg"; sourceSize: Qt.size(12, 12); color: row.placeholderColour; anchors.verticalCenter: parent.verticalCenter; Accessible.name: "Has attachments" }
                IconImage { objectName: "followUpBadge"; visible: row.hasFollowUp; name: "alarm"; source: "qrc:/TovrinMail/Shell/icons/alarm.svg"; sourceSize: Qt.size(12, 12); color: "#e0443e"; anchors.verticalCenter: parent.verticalCenter; Accessible.name: "Follow up" }
                IconImage { objectName: "importantBadge"; visible: row.isImportant; name: "emblem-important"; source: "qrc:/TovrinMail/Shell/icons/emblem-important.svg"; sourceSize: Qt.size(12, 12); color: "#e0443e"; anchors.verticalCenter: parent.verticalCenter; Accessible.name: "Important" }
                IconImage { objectName: "flaggedBadge"; visible: row.isStarred; name: "mail-mark-important"; source: "qrc:/TovrinMail/Shell/icons/mail-mark-important.svg"; sourceSize: Qt.size(12, 12); color: "#f08c2c"; anchors.verticalCenter: parent.verticalCenter; Accessible.name: "Flagged" }
                Text {
                    textFormat: Text.PlainText
                    objectName: "date"
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.dateText
                    font.pixelSize: 10
                    color: row.placeholderColour
                }
            }
            Text {
                objectName: "subject"
                y: row.showsToggle ? 19 : 21
                width: lines.width
                text: row.subject
                textFormat: Text.PlainText
                font.bold: !row.isRead
                color: row.lineColour
                elide: Text.ElideRight
            }
            Text {
                objectName: "snippet"
                y: row.showsToggle ? 38 : 42
                width: lines.width
                visible: row.hasSnippet
                text: row.snippet
                textFormat: Text.PlainText
                font.pixelSize: 11
                maximumLineCount: row.showsToggle ? 1 : 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: row.snippetColour
            }
        }
    }
}
