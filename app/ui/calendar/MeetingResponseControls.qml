// Accept, tentative and decline for a meeting somebody else organised; a decline menu for a
// recurring meeting; propose a new time (detail view only).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar
import TovrinMail.Shell

ColumnLayout {
    id: controls
    required property EventEditor editor
    property bool detailVariant: true
    objectName: "meetingResponse"
    spacing: 6

    Label { text: "Meeting response"; font.bold: true }
    RowLayout {
        visible: controls.editor.hasUid
        Button {
            objectName: "acceptButton"
            text: "Accept"
            enabled: !controls.editor.replyInFlight && controls.editor.viewerStatus !== "accepted"
            onClicked: controls.editor.reply("accept")
        }
        Button {
            objectName: "tentativeButton"
            text: "Tentative"
            enabled: !controls.editor.replyInFlight && controls.editor.viewerStatus !== "tentative"
            onClicked: controls.editor.reply("tentative")
        }
        Button {
            objectName: "declineButton"
            visible: !controls.editor.recurring
            text: "Decline"
            enabled: !controls.editor.replyInFlight && controls.editor.viewerStatus !== "declined"
            onClicked: controls.editor.reply("decline")
        }
        Button {
            objectName: "declineMenuButton"
            visible: controls.editor.recurring
            text: "Decline\u2026"
            enabled: !controls.editor.replyInFlight && controls.editor.viewerStatus !== "declined"
            onClicked: declineMenu.open()
            Menu {
                id: declineMenu
                MenuItem { text: "Decline this occurrence"; onTriggered: controls.editor.reply("decline") }
                MenuItem { text: "Decline occurrences in date range\u2026"; onTriggered: controls.editor.openRange() }
            }
        }
    }
    BusyMark { visible: controls.editor.replyInFlight; size: 24 }
    Label {
        visible: !controls.editor.hasUid
        text: "Calendar UID is not available for this copy of the event. Use Refresh on the Calendar screen, or respond from the original mail invite."
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        opacity: 0.7
    }
    Button {
        objectName: "proposeButton"
        visible: controls.detailVariant
        text: "Propose new time\u2026"
        enabled: controls.editor.canProposeNewTime
        ToolTip.visible: hovered
        ToolTip.text: "Declines the invitation and proposes an alternative time (Microsoft Graph when supported; otherwise a calendar reply email)."
        onClicked: controls.editor.openPropose()
    }
    Label {
        textFormat: Text.PlainText
        objectName: "replyError"
        visible: controls.editor.replyError.length > 0
        text: controls.editor.replyError
        color: AlertColour.on(palette)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
