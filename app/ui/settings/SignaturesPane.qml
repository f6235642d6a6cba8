// The "Email Signatures" group: pick an account and edit its signature in the composer's rich
// editor; every reported edit is stored for that account at once.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Settings
import TovrinMail.Compose

ColumnLayout {
    id: pane
    objectName: "signaturesPane"
    spacing: 8
    SignaturePaneSettings { id: signatures; model: AppContext.model }
    Component.onCompleted: signatures.appeared()

    Label {
        objectName: "signaturesNoAccounts"
        visible: signatures.accountChoices.length === 0
        text: "Add an account to configure signatures."
        color: palette.placeholderText
    }
    RowLayout {
        visible: signatures.accountChoices.length > 0
        Label { text: "Account" }
        ComboBox {
            objectName: "signatureAccountPicker"
            implicitWidth: 300
            readonly property var ids: [""].concat(signatures.accountChoices.map(a => a.id))
            model: ["Select account\u2026"].concat(signatures.accountChoices.map(a => a.email))
            currentIndex: Math.max(0, ids.indexOf(signatures.selectedAccountId))
            onActivated: index => signatures.selectedAccountId = ids[index]
        }
    }
    ComposeHtmlEditor {
        objectName: "signatureEditor"
        visible: signatures.accountChoices.length > 0 && signatures.selectedAccountId !== ""
        Layout.fillWidth: true
        Layout.minimumHeight: 160
        implicitHeight: 200
        composer: signatures
        surface: "signature_editor"
    }
    Label {
        visible: signatures.accountChoices.length > 0 && signatures.selectedAccountId !== ""
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
        text: "Rich text and pasted images are supported (images are stored inline). This signature is appended to new messages, replies, and forwards from the selected account."
    }
}
