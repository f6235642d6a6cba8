// One row of the message list, of fixed height: the colour strip, the selection checkbox and
// three lines (sender or first recipient with the unread dot, badges and date; subject;
// excerpt). A click selects (Shift extends the range, Ctrl toggles the row), a secondary click
// opens the row's menu. Thread heads of two or more messages carry the thread's toggle.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Mail

Item {
    id: row
    required property int index
    required property string messageId
    required property string subject
    required property string senderName
    required property string snippet
    required property var receivedAt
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
    readonly property var categoryColours: ({ "red": "#e0443e", "orange": "#f08c2c", "yellow": "#e8c22e",
                                              "green": "#4caf50", "blue": "#3d7be0", "purple": "#9c5cd4",
                                              "gray": "#8e8e93" })
    function tint(alpha) { return Qt.rgba(accountColour.r, accountColour.g, accountColour.b, alpha) }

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

        RowLayout {
            anchors.fill: parent
            anchors.topMargin: 6
            anchors.bottomMargin: 6
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 8

            Rectangle {
                objectName: "strip"
                Layout.preferredWidth: 4
                Layout.fillHeight: true
                radius: 2
                color: row.category !== "" ? row.categoryColours[row.category]
                     : Qt.rgba(row.accountColour.r, row.accountColour.g, row.accountColour.b, row.isRead ? 0.5 : 1)
            }
            CheckBox {
                objectName: "rowCheck"
                Layout.alignment: Qt.AlignTop
                padding: 0
                checked: row.multi
                onToggled: MailView.setRowChecked(row.messageId, checked)
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 3
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Label {
                        objectName: "threadToggle"
                        visible: row.isThreadHead && row.threadSize >= 2
                        text: (row.isExpanded ? "\u25BE " : "\u25B8 ") + row.threadSize
                        color: palette.placeholderText
                        TapHandler { onTapped: MailView.list.toggleConversationExpanded(row.threadId) }
                    }
                    Label {
                        objectName: "sender"
                        Layout.fillWidth: true
                        text: MailView.showsRecipients ? "To: " + (row.firstRecipient || "...") : row.senderName
                        font.bold: !row.isRead
                        color: row.isRead ? palette.placeholderText : palette.text
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        objectName: "unreadDot"
                        width: 7
                        height: 7
                        radius: 3.5
                        color: row.isRead ? "transparent" : row.accountColour
                    }
                    Label { objectName: "attachmentBadge"; visible: row.hasAttachments; text: "+"; font.pixelSize: 10; color: palette.placeholderText; Accessible.name: "Has attachments" }
                    Label { objectName: "followUpBadge"; visible: row.followUpAt !== undefined && row.followUpAt !== null; text: "\u2691"; font.pixelSize: 10; color: "#e0443e"; Accessible.name: "Follow up" }
                    Label { objectName: "importantBadge"; visible: row.isImportant; text: "!"; font.bold: true; font.pixelSize: 10; color: "#e0443e"; Accessible.name: "Important" }
                    Label { objectName: "flaggedBadge"; visible: row.isStarred; text: "\u2605"; font.pixelSize: 10; color: "#f08c2c"; Accessible.name: "Flagged" }
                    Label {
                        objectName: "date"
                        text: MailView.receivedText(row.receivedAt)
                        font.pixelSize: 10
                        color: palette.placeholderText
                    }
                }
                Label {
                    objectName: "subject"
                    Layout.fillWidth: true
                    text: row.subject
                    font.bold: !row.isRead
                    color: row.isRead ? palette.placeholderText : palette.text
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "snippet"
                    Layout.fillWidth: true
                    visible: row.snippet !== ""
                    text: row.snippet
                    font.pixelSize: 11
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    color: row.isRead ? palette.placeholderText : Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.85)
                }
            }
        }
    }
}
