// The "Accounts" group of Settings: "Add account…" (the wizard in a sheet), one row per account
// with its name and address, rows reordered by dragging their handle, and "Delete…" behind a
// confirmation that never defaults to deleting. Reads the accounts through AccountViews only.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Accounts
import TovrinMail.Shell

ColumnLayout {
    id: group
    objectName: "accountsGroup"
    spacing: 8
    property string pendingDeleteAccount: ""
    property string manageAccountId: ""

    Button {
        objectName: "addAccountButton"
        text: "Add account\u2026"
        icon.name: "list-add"
        icon.source: "qrc:/TovrinMail/Shell/icons/list-add.svg"
        icon.color: palette.buttonText
        onClicked: wizardSheet.open()
    }

    Label {
        objectName: "noAccountsLabel"
        visible: AccountViews.accounts.count === 0
        text: "No accounts yet."
        color: palette.placeholderText
    }

    Repeater {
        objectName: "accountRows"
        model: AccountViews.accounts
        RowLayout {
            id: row
            required property int index
            required property string accountId
            required property string displayName
            required property string emailAddress
            required property bool signInNeeded
            required property string signInNote
            objectName: "accountRow:" + accountId
            Layout.fillWidth: true
            IconImage {
                objectName: "accountDragHandle"
                name: "drag-handle"
                source: "qrc:/TovrinMail/Shell/icons/drag-handle.svg"
                sourceSize: Qt.size(16, 16)
                // Sized by the layout, not by the picture: the handle is there to drag even
                // before (or without) its icon.
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                color: palette.placeholderText
                ToolTip.text: "Drag to reorder"
                ToolTip.visible: handleHover.hovered
                HoverHandler { id: handleHover; cursorShape: Qt.SizeVerCursor }
                DragHandler {
                    // The distance of the drag so far, kept for the release.
                    property real dragged: 0
                    target: null
                    xAxis.enabled: false
                    onTranslationChanged: if (active) dragged = translation.y
                    onActiveChanged: {
                        if (active) { dragged = 0; return }
                        // Rows moved over, counted in row heights (spacing included).
                        const step = row.height + group.spacing
                        const moved = Math.round(dragged / step)
                        if (moved === 0) return
                        const to = Math.max(0, Math.min(AccountViews.accounts.count, row.index + moved + (moved > 0 ? 1 : 0)))
                        AccountViews.moveAccount(row.index, to)
                    }
                }
            }
            ColumnLayout {
                spacing: 2
                Label { objectName: "accountName"; text: displayName; textFormat: Text.PlainText }
                Label {
                    objectName: "accountEmail"
                    text: emailAddress
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: palette.placeholderText
                }
                Label {
                    objectName: "accountSignInNeeded"
                    visible: signInNeeded || signInNote !== ""
                    // Why the mail waits: the server's refusal, or a keyring that is locked or away.
                    text: signInNote !== "" ? signInNote : "Needs signing in again"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    Layout.maximumWidth: 420
                    font.pixelSize: 11
                    color: AlertColour.on(palette)
                }
            }
            Item { Layout.fillWidth: true }
            // Google and Microsoft sign in again in the browser; other kinds in their window.
            Button {
                objectName: "signInAgainButton"
                visible: signInNeeded
                text: "Sign in again…"
                onClicked: {
                    if (AccountViews.signInAgain(accountId)) return
                    // A password account: the current password, asked here.
                    const address = AccountViews.passwordSignInAddress(accountId)
                    if (address !== "") {
                        passwordDialog.accountId = accountId
                        passwordDialog.address = address
                        passwordDialog.open()
                        return
                    }
                    group.manageAccountId = accountId
                    manageSheet.open()
                }
            }
            Button {
                objectName: "editAccountButton"
                text: "Edit\u2026"
                onClicked: {
                    group.manageAccountId = accountId
                    manageSheet.open()
                }
            }
            Button {
                objectName: "deleteAccountButton"
                text: "Delete\u2026"
                palette.buttonText: AlertColour.on(parent.palette)
                onClicked: {
                    group.pendingDeleteAccount = accountId
                    deleteDialog.open()
                }
            }
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteAccountDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        title: "Delete this account?"
        closePolicy: Popup.CloseOnEscape
        onOpened: keepAccount.forceActiveFocus()
        onRejected: group.pendingDeleteAccount = ""
        contentItem: Label {
            text: "This removes local mail data, provider configs, and keyring secrets for this account."
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                id: keepAccount
                objectName: "deleteAccountCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "deleteAccountConfirm"
                text: "Delete"
                palette.buttonText: AlertColour.on(parent.palette)
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    const id = group.pendingDeleteAccount
                    group.pendingDeleteAccount = ""
                    deleteDialog.close()
                    if (id.length > 0) AccountViews.deleteAccount(id)
                }
            }
        }
    }

    // Signing in again with the password the server now takes; the account syncs with it.
    Dialog {
        id: passwordDialog
        objectName: "signInAgainDialog"
        property string accountId: ""
        property string address: ""
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        title: "Sign in again"
        closePolicy: Popup.CloseOnEscape
        onOpened: {
            passwordField.text = ""
            passwordField.forceActiveFocus()
        }
        onClosed: passwordField.text = ""
        contentItem: ColumnLayout {
            spacing: 8
            Label {
                objectName: "signInAgainText"
                text: "Enter the current password for " + passwordDialog.address + "."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            TextField {
                id: passwordField
                objectName: "signInAgainPassword"
                echoMode: TextInput.Password
                placeholderText: "Password"
                Layout.fillWidth: true
                onAccepted: if (text !== "") signInAgainSave.clicked()
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "signInAgainCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                id: signInAgainSave
                objectName: "signInAgainSave"
                text: "Sign In"
                enabled: passwordField.text !== ""
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: {
                    AccountViews.signInAgainWithPassword(passwordDialog.accountId, passwordField.text)
                    passwordDialog.close()
                }
            }
        }
    }

    // The management window's sheet for one account; its edits are written when it closes.
    Popup {
        id: manageSheet
        objectName: "manageAccountSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        width: Math.max(820, Math.min(parent ? parent.width - 40 : 820, 900))
        height: Math.max(680, Math.min(parent ? parent.height - 40 : 680, 760))
        padding: 0
        onClosed: group.manageAccountId = ""
        contentItem: Loader {
            active: group.manageAccountId.length > 0
            sourceComponent: AccountManagementView {
                accountId: group.manageAccountId
                onDismissed: manageSheet.close()
            }
        }
    }

    // The wizard's sheet; a fresh wizard each time it opens.
    Popup {
        id: wizardSheet
        objectName: "addAccountSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        width: Math.max(720, Math.min(parent ? parent.width - 40 : 720, 820))
        height: Math.max(520, Math.min(parent ? parent.height - 40 : 520, 620))
        padding: 0
        contentItem: Loader {
            objectName: "wizardLoader"
            active: wizardSheet.opened || wizardSheet.visible
            sourceComponent: AccountSetupWizardView {
                onDismissed: wizardSheet.close()
            }
        }
    }
}
