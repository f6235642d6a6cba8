// Decline while proposing another time; the sheet keeps the input and shows the error when
// the send fails.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar
import TovrinMail.Shell

Popup {
    id: sheet
    required property EventEditor editor
    objectName: "declineProposeSheet"
    modal: true
    visible: editor.proposeOpen
    anchors.centerIn: parent
    width: 420
    height: 470
    onClosed: if (editor.proposeOpen) editor.closePropose()
    ColumnLayout {
        anchors.fill: parent
        Label { text: "Propose new time"; font.bold: true }
        Label {
            text: "Sends a declined response with your proposed alternative time. Microsoft 365 accounts use a native API; other accounts send a calendar reply email with the proposal."
            wrapMode: Text.Wrap; Layout.fillWidth: true; opacity: 0.7
        }
        Label { objectName: "proposedTimeHeader"; text: "Proposed time"; font.bold: true; Layout.topMargin: 6 }
        DateTimeField { label: "Starts"; value: sheet.editor.proposedStart; onEdited: (v) => sheet.editor.proposedStart = v }
        DateTimeField { label: "Ends"; value: sheet.editor.proposedEnd; onEdited: (v) => sheet.editor.proposedEnd = v }
        Label { objectName: "commentHeader"; text: "Comment (optional)"; font.bold: true; Layout.topMargin: 6 }
        TextArea { objectName: "proposeComment"; placeholderText: "Message to organizer"; text: sheet.editor.proposeComment; onTextChanged: sheet.editor.proposeComment = text; Layout.fillWidth: true; Layout.minimumHeight: 60 }
        Label { objectName: "proposeError"; visible: sheet.editor.proposeError.length > 0; text: sheet.editor.proposeError; color: AlertColour.on(palette); wrapMode: Text.Wrap; Layout.fillWidth: true; textFormat: Text.PlainText }
        RowLayout {
            Button { text: "Cancel"; onClicked: sheet.editor.closePropose() }
            Button { objectName: "sendButton"; text: "Send"; enabled: sheet.editor.canSendProposal; onClicked: sheet.editor.sendProposal() }
        }
    }
}
