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
        // Each entry's hover help (detail view only) shows on a disabled entry too: it says why.
        HelpSpot {
            objectName: "acceptHelp"
            entry: "accept"
            Button {
                objectName: "acceptButton"
                anchors.fill: parent
                text: "Accept"
                enabled: !controls.editor.replyInFlight && controls.editor.viewerStatus !== "accepted"
                onClicked: controls.editor.reply("accept")
            }
        }
        HelpSpot {
            objectName: "tentativeHelp"
            entry: "tentative"
            Button {
                objectName: "tentativeButton"
                anchors.fill: parent
                text: "Tentative"
                enabled: !controls.editor.replyInFlight && controls.editor.viewerStatus !== "tentative"
                onClicked: controls.editor.reply("tentative")
            }
        }
        HelpSpot {
            objectName: "declineHelp"
            visible: !controls.editor.recurring
            entry: "decline"
            Button {
                objectName: "declineButton"
                anchors.fill: parent
                text: "Decline"
                enabled: !controls.editor.replyInFlight && controls.editor.viewerStatus !== "declined"
                onClicked: controls.editor.reply("decline")
            }
        }
        HelpSpot {
            objectName: "declineMenuHelp"
            visible: controls.editor.recurring
            entry: "declineMenu"
            Button {
                objectName: "declineMenuButton"
                anchors.fill: parent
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

    // Sized by its one control; hover help from the editor for its entry.
    component HelpSpot: Item {
        id: spot
        property string entry
        readonly property string help: controls.detailVariant && controls.editor.viewerStatus !== undefined
                                       ? controls.editor.responseHelp(spot.entry) : ""
        implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
        implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered && spot.help.length > 0
        ToolTip.text: spot.help
    }
}
