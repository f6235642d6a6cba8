// The read-only face of an event: title, reply badge, time, place, organizer, attendees, how it
// shows, the response controls, the join-link check and the sanitised description.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar

ColumnLayout {
    id: view
    required property EventEditor editor
    objectName: "eventDetailView"
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        Label { text: "Event"; font.bold: true; Layout.fillWidth: true }
        Button { objectName: "closeButton"; text: "Close"; onClicked: view.editor.close() }
        Button {
            objectName: "editButton"
            text: "Edit"
            enabled: view.editor.canEdit && !view.editor.isMailInvite
            onClicked: view.editor.startEditing()
        }
    }
    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        ColumnLayout {
            width: view.width - 20
            spacing: 12
            Label { textFormat: Text.PlainText; visible: view.editor.delegationLabel.length > 0; text: view.editor.delegationLabel; font.pointSize: 9 }
            Label { textFormat: Text.PlainText; objectName: "titleLabel"; text: view.editor.title; font.pointSize: 16; font.bold: true; wrapMode: Text.Wrap; Layout.fillWidth: true }
            Label { textFormat: Text.PlainText; objectName: "badge"; visible: view.editor.badgeText.length > 0; text: view.editor.badgeText; font.bold: true }
            Label { textFormat: Text.PlainText; text: view.editor.timeLabel; font.pointSize: 9; opacity: 0.7 }
            Repeater {
                model: view.editor.timeLines
                Label { textFormat: Text.PlainText; required property string modelData; required property int index; text: modelData; opacity: index === 0 ? 1 : 0.7 }
            }
            Label { visible: view.editor.hasLocation; text: "Location"; font.pointSize: 9; opacity: 0.7 }
            TextEdit { visible: view.editor.hasLocation; text: view.editor.location; color: palette.windowText; readOnly: true; selectByMouse: true; wrapMode: Text.Wrap; Layout.fillWidth: true }
            Label { visible: view.editor.organizerText.length > 0; text: "Organizer"; font.pointSize: 9; opacity: 0.7 }
            TextEdit { visible: view.editor.organizerText.length > 0; text: view.editor.organizerText; color: palette.windowText; readOnly: true; selectByMouse: true }
            Label { visible: view.editor.attendeeRows.length > 0; text: "Attendees"; font.pointSize: 9; opacity: 0.7 }
            Repeater {
                objectName: "attendees"
                model: view.editor.attendeeRows
                RowLayout {
                    required property var modelData
                    spacing: 6
                    Accessible.name: modelData.accessibleName
                    Label { textFormat: Text.PlainText; text: modelData.name }
                    Label { visible: modelData.you; text: "(you)"; font.pointSize: 8; opacity: 0.7 }
                    Label { visible: modelData.optional; text: "Optional"; font.pointSize: 8; opacity: 0.7 }
                    Label { textFormat: Text.PlainText; text: modelData.response; font.pointSize: 8; opacity: 0.7 }
                }
            }
            Label { text: "Show as"; font.pointSize: 9; opacity: 0.7 }
            Label { textFormat: Text.PlainText; text: view.editor.showAsText }

            MeetingResponseControls {
                visible: view.editor.showResponseControls
                editor: view.editor
                detailVariant: true
                Layout.fillWidth: true
            }

            Rectangle {
                objectName: "joinLinkCheck"
                visible: view.editor.joinLinkLines.length > 0
                Layout.fillWidth: true
                implicitHeight: joinColumn.implicitHeight + 16
                radius: 6
                color: Qt.rgba(1, 0.6, 0, 0.1)
                ColumnLayout {
                    id: joinColumn
                    anchors.fill: parent
                    anchors.margins: 8
                    Label { text: "Meeting link check"; font.bold: true }
                    Repeater {
                        model: view.editor.joinLinkLines
                        TextEdit { required property string modelData; text: modelData; color: palette.windowText; readOnly: true; selectByMouse: true; wrapMode: Text.Wrap; Layout.fillWidth: true; opacity: 0.8 }
                    }
                }
            }

            ColumnLayout {
                visible: view.editor.descriptionHtml.length > 0
                Layout.fillWidth: true
                Label { text: "Details"; font.bold: true }
                // Sanitised rich text: no images, so nothing is fetched; links open only for
                // the schemes the editor allows.
                TextEdit {
                    objectName: "description"
                    Layout.fillWidth: true
                    textFormat: TextEdit.RichText
                    text: view.editor.descriptionHtml
                    readOnly: true
                    selectByMouse: true
                    wrapMode: Text.Wrap
                    color: palette.text
                    onLinkActivated: (link) => view.editor.openLink(link)
                }
            }
            Label {
                text: "RSVP and availability reflect the last calendar sync."
                font.pointSize: 8
                opacity: 0.7
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }
}
