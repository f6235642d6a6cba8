// The follow-up date sheet of one message: a date and time typed in the locale's numeric form,
// "Set", "Remove" (only when the message has a date) and "Cancel". A text that does not read as
// a date keeps "Set" off.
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
    width: Math.max(320, implicitWidth)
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
    onRejected: MailView.cancelFollowUp()

    function parsed() {
        return Date.fromLocaleString(Qt.locale(), dateField.text.trim(), format)
    }

    contentItem: RowLayout {
        Label { text: "Date" }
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
            text: "Set"
            enabled: !isNaN(dialog.parsed().getTime())
            onClicked: MailView.setFollowUp(dialog.parsed())
        }
    }
}
