// Decline every occurrence of a recurring meeting on a span of days; a decline that stops
// part-way says which occurrences were answered and which were not.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar
import TovrinMail.Shell

Popup {
    id: sheet
    required property EventEditor editor
    objectName: "declineRangeSheet"
    modal: true
    visible: editor.rangeOpen
    anchors.centerIn: parent
    width: 400
    height: 350
    onClosed: if (editor.rangeOpen) editor.closeRange()
    ColumnLayout {
        anchors.fill: parent
        Label { text: "Decline occurrences"; font.bold: true }
        Label {
            text: "Declines each occurrence of this recurring meeting whose start date falls within the range (based on synced calendar data). Meetings you organize are not affected."
            wrapMode: Text.Wrap; Layout.fillWidth: true; opacity: 0.7
        }
        Label { objectName: "dateRangeHeader"; text: "Date range"; font.bold: true; Layout.topMargin: 6 }
        DateTimeField { label: "From"; dateOnly: true; value: sheet.editor.rangeStart; onEdited: (v) => sheet.editor.rangeStart = v }
        DateTimeField { label: "Through"; dateOnly: true; value: sheet.editor.rangeEnd; onEdited: (v) => sheet.editor.rangeEnd = v }
        Label { visible: sheet.editor.rangeError.length > 0; text: sheet.editor.rangeError; color: AlertColour.on(palette); wrapMode: Text.Wrap; Layout.fillWidth: true; textFormat: Text.PlainText }
        RowLayout {
            Button { text: "Cancel"; onClicked: sheet.editor.closeRange() }
            Button { objectName: "declineRangeButton"; text: "Decline"; enabled: sheet.editor.canDeclineRange; onClicked: sheet.editor.sendRangeDecline() }
        }
    }
}
