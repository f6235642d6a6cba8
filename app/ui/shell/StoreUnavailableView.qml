// Shown in the main column instead of the mail when the database could not be opened: the
// reason and a way to the guide's accounts section. It never retries opening the database.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell

Item {
    id: view
    objectName: "storeUnavailableView"
    property string reason

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(520, view.width - 40)
        spacing: 12

        IconImage {
            name: "dialog-warning"
            source: "qrc:/TovrinMail/Shell/icons/dialog-warning.svg"
            sourceSize: Qt.size(40, 40)
            color: palette.placeholderText
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "storeUnavailableTitle"
            text: "Database Unavailable"
            font.bold: true
            font.pixelSize: 20
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            textFormat: Text.PlainText
            objectName: "storeUnavailableReason"
            text: view.reason
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            color: palette.placeholderText
            Layout.fillWidth: true
        }
        Button {
            objectName: "storeUnavailableHelp"
            text: "Open Accounts & Data Help"
            // Written as it is: a button's own label takes "&" as a shortcut marker.
            contentItem: Label {
                text: parent.text
                font: parent.font
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: AppContext.openUserGuide("settings-accounts")
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
