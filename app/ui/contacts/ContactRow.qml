// One person: a bar in the account's colour, the name, the organisation and the addresses.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: row
    required property string contactKey
    required property string displayName
    required property string organization
    required property string emails
    required property color accountColor
    required property bool selected
    signal clicked(int modifiers)

    objectName: "contactRow:" + displayName
    implicitHeight: column.implicitHeight + 8
    color: selected ? palette.highlight : "transparent"

    MouseArea { anchors.fill: parent; onClicked: mouse => row.clicked(mouse.modifiers) }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        spacing: 8
        Rectangle {
            objectName: "contactBar"
            width: 3
            radius: 2
            color: row.accountColor
            Layout.fillHeight: true
            Layout.topMargin: 2
            Layout.bottomMargin: 2
        }
        ColumnLayout {
            id: column
            spacing: 3
            Layout.fillWidth: true
            Label { textFormat: Text.PlainText; text: row.displayName; font.bold: true; Layout.fillWidth: true; elide: Text.ElideRight }
            Label {
                textFormat: Text.PlainText
                objectName: "contactOrganization"
                visible: row.organization.length > 0
                text: row.organization
                font.pixelSize: 11
                color: palette.placeholderText
            }
            Label {
                textFormat: Text.PlainText
                objectName: "contactEmails"
                visible: row.emails.length > 0
                text: row.emails
                font.pixelSize: 11
                color: palette.placeholderText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }
}
