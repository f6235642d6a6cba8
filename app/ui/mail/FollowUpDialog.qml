// The follow-up date sheet of one message: "Remind me at" a date and time typed in the numeric
// form, "Save", "Remove" (only when the message has a date) and "Cancel". A text that does not
// read as a date keeps "Save" off; a time already past is saved as it is.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Mail

Dialog {
    id: dialog
    objectName: "followUpDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.max(400, implicitWidth)
    height: Math.max(220, implicitHeight)
    title: "Follow up"
    closePolicy: Popup.CloseOnEscape
    readonly property bool wanted: MailView.followUpMessageKey !== ""
    readonly property string format: "yyyy-MM-dd HH:mm"
    onWantedChanged: {
        if (wanted) {
            dateField.text = Qt.formatDateTime(MailView.followUpStart, format)
            open()
        } else {
            close()
        }
    }
    // Made when first wanted.
    Component.onCompleted: if (wanted) { dateField.text = Qt.formatDateTime(MailView.followUpStart, format); open() }
    onRejected: MailView.cancelFollowUp()

    function parsed() {
        return Date.fromLocaleString(Qt.locale(), dateField.text.trim(), format)
    }

    contentItem: RowLayout {
        Label { text: "Remind me at" }
        TextField {
            id: dateField
            objectName: "followUpDate"
            Layout.fillWidth: true
            placeholderText: dialog.format
            focus: dialog.visible
        }
    }
    footer: DialogButtonBox {
        Button {
            objectName: "followUpCancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "followUpRemove"
            text: "Remove"
            visible: MailView.followUpHasDate
            onClicked: MailView.removeFollowUp()
        }
        Button {
            objectName: "followUpSet"
            text: "Save"
            enabled: !isNaN(dialog.parsed().getTime())
            onClicked: MailView.setFollowUp(dialog.parsed())
        }
    }
}
