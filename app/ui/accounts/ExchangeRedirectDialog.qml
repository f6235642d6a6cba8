// The question an Exchange autodiscover redirect to another server asks: both host names, and
// "Continue" only on the person's word. Loaded once over the main window; shows while asked.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Accounts

Item {
    id: root
    objectName: "exchangeRedirectQuestion"
    readonly property var approval: AccountViews.redirectApproval

    Popup {
        id: dialog
        objectName: "exchangeRedirectDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        // Above the add-account and account sheets that start the discovery.
        z: 100
        closePolicy: Popup.NoAutoClose
        width: Math.min(parent ? parent.width - 40 : 520, 520)
        visible: root.approval !== null && root.approval.asking
        padding: 20

        contentItem: ColumnLayout {
            spacing: 12
            Label {
                text: "Continue to another server?"
                font.bold: true
                font.pixelSize: 16
            }
            Label {
                objectName: "exchangeRedirectText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: root.approval ? root.approval.question : ""
            }
            GridLayout {
                columns: 2
                columnSpacing: 12
                Label { text: "From"; color: palette.placeholderText }
                Label {
                    objectName: "exchangeRedirectFrom"
                    textFormat: Text.PlainText
                    text: root.approval ? root.approval.fromHost : ""
                }
                Label { text: "To"; color: palette.placeholderText }
                Label {
                    objectName: "exchangeRedirectTo"
                    textFormat: Text.PlainText
                    font.bold: true
                    text: root.approval ? root.approval.toHost : ""
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                Button {
                    objectName: "exchangeRedirectRefuse"
                    text: "Don\u2019t Continue"
                    onClicked: root.approval.answer(false)
                }
                Button {
                    objectName: "exchangeRedirectAllow"
                    text: "Continue"
                    onClicked: root.approval.answer(true)
                }
            }
        }
    }
}
