// The account management window: one account's name, address, delegated owner and colour, its
// sign-out, re-authentication and deletion, its outgoing or Exchange server and sign-in, mail
// sync window and own sounds. Edits stay in the
// form until the window closes or another account is chosen; the fields stay locked until the
// account's settings have loaded. Never calls the model directly.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Accounts
import TovrinMail.Shell

Item {
    id: view
    objectName: "accountManagement"
    property string accountId
    property AccountManagementForm form: AccountManagementForm {}
    signal dismissed()
    implicitWidth: 820
    implicitHeight: 680

    // No account given: the window offers a picker and starts on the first account.
    Component.onCompleted: {
        if (accountId.length === 0) {
            form.pickerMode = true
            form.appear()
        } else {
            form.selectedAccountId = accountId
        }
    }
    // A refused close keeps the window open with the reason beside the outgoing server.
    function closeWindow() {
        if (form.closeWindow())
            view.dismissed()
    }

    Shortcut { sequence: "Escape"; onActivated: view.closeWindow() }

    component Caption: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
        textFormat: Text.PlainText
    }
    component SectionHeader: Label { font.bold: true; font.pixelSize: 15; Layout.topMargin: 12 }
    component ApplyNote: Caption { text: "Changes apply when you close this window or switch accounts." }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The window's own banner: a reconnect or a server-settings write that fails says so
        // here, not behind the sheet.
        ErrorBanner {
            objectName: "manageErrorBanner"
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Label {
                textFormat: Text.PlainText
                objectName: "manageTitle"
                text: view.form.title
                font.bold: true
                font.pixelSize: 18
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Button {
                objectName: "manageClose"
                text: "Close"
                onClicked: view.closeWindow()
            }
        }
        // Beside "Close", where the person looks when the window stays open.
        Label {
            objectName: "smtpSaveRefusal"
            visible: text.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 8
            wrapMode: Text.Wrap
            color: AlertColour.on(palette)
            textFormat: Text.PlainText
            text: view.form.smtpSaveRefusal
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            // Scrolled, the sections stay under the title and the notice above them.
            clip: true

            ColumnLayout {
                width: parent.width - 32
                x: 16
                spacing: 8
                enabled: view.form.loaded || !view.form.accountFound

                Caption { text: "Accounts are stored on this computer. Reload if you changed files elsewhere." }
                Button {
                    objectName: "manageReload"
                    text: "Reload from local storage"
                    onClicked: view.form.reloadFromStorage()
                }
                SectionHeader { text: "Account" }
                RowLayout {
                    visible: view.form.pickerMode
                    Label { text: "Account" }
                    ComboBox {
                        objectName: "managePicker"
                        Layout.fillWidth: true
                        model: view.form.accountChoices
                        textRole: "title"
                        currentIndex: {
                            const choices = view.form.accountChoices
                            for (let i = 0; i < choices.length; ++i)
                                if (choices[i].id === view.form.selectedAccountId) return i
                            return 0
                        }
                        onActivated: i => view.form.selectedAccountId = view.form.accountChoices[i].id
                    }
                }
                Label {
                    objectName: "manageLoading"
                    visible: !view.form.accountFound && !view.form.pickerMode
                    text: "Loading account\u2026"
                    color: palette.placeholderText
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "manageNotFound"
                    visible: !view.form.accountFound
                    text: view.form.pickerMode ? "Select an account to edit or delete." : "Account not found."
                    color: palette.placeholderText
                }

                ColumnLayout {
                    visible: view.form.accountFound
                    Layout.fillWidth: true
                    spacing: 8
                    Caption { text: view.form.connectionLabel }
                    TextField {
                        objectName: "manageNameField"
                        Layout.fillWidth: true
                        placeholderText: "Name this account (e.g. Work or Personal)"
                        text: view.form.displayName
                        enabled: view.form.loaded
                        onTextEdited: view.form.displayName = text
                        ToolTip.text: "Shown in the mail sidebar and account menus. Does not change your sign-in name or address book entry."
                        ToolTip.visible: hovered
                    }
                    Caption {
                        text: "This label is only for Tovrin Mail. Use different names to tell accounts apart when sign-in names match. Changes apply when you close this window or switch accounts."
                    }
                    TextField {
                        objectName: "manageSenderNameField"
                        Layout.fillWidth: true
                        placeholderText: "Your name on outgoing mail (e.g. Ann Smith)"
                        text: view.form.senderName
                        enabled: view.form.loaded
                        onTextEdited: view.form.senderName = text
                        ToolTip.text: "Recipients see this name beside your address."
                        ToolTip.visible: hovered
                    }
                    TextField {
                        objectName: "manageEmailField"
                        Layout.fillWidth: true
                        placeholderText: "Email address"
                        text: view.form.email
                        enabled: view.form.loaded
                        onTextEdited: view.form.email = text
                        ToolTip.text: "Your mailbox address for this account."
                        ToolTip.visible: hovered
                    }
                    TextField {
                        objectName: "manageOwnerField"
                        Layout.fillWidth: true
                        placeholderText: "Delegated calendar owner (optional), e.g. boss@example.com"
                        text: view.form.delegatedOwner
                        enabled: view.form.loaded
                        onTextEdited: view.form.delegatedOwner = text
                        ToolTip.text: "When this account opens someone else\u2019s calendar (delegate), set their mailbox address so meeting ownership and Edit permissions match the organizer."
                        ToolTip.visible: hovered
                    }
                    AccountColourPicker {
                        objectName: "manageColour"
                        enabled: view.form.loaded
                        colour: view.form.color
                        help: "Used to outline items belonging to this account."
                        onPicked: value => view.form.color = value
                    }
                    CheckBox {
                        objectName: "manageDefaultAccount"
                        text: "Default account"
                        checked: view.form.isDefaultAccount
                        onToggled: view.form.isDefaultAccount = checked
                        ToolTip.text: "Used as the default for From/account pickers across Tovrin Mail."
                        ToolTip.visible: hovered
                    }
                    Switch {
                        objectName: "debugSwitch"
                        text: "Verbose connection debug"
                        checked: view.form.debugVerboseConnection
                        onToggled: view.form.debugVerboseConnection = checked
                        ToolTip.text: "Writes detailed connection traces to App logs as [info] lines with source account.debug.<provider> (URLs, HTTP status, token checks, IMAP/SMTP steps). Passwords and OAuth tokens are never logged. Turn off when finished troubleshooting."
                        ToolTip.visible: hovered
                    }
                    Label { text: "Authentication"; font.bold: true; Layout.topMargin: 8 }
                    Label {
                        objectName: "manageSignInNeeded"
                        visible: view.form.signInNeeded
                        text: "The provider refused this account's sign-in. Use Re-authenticate to sign in again; the account keeps its mail and settings."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: AlertColour.on(palette)
                        Layout.fillWidth: true
                    }
                    Caption { text: view.form.reauthenticateCaption }
                    RowLayout {
                        spacing: 12
                        Button {
                            objectName: "manageSignOut"
                            text: "Sign out\u2026"
                            onClicked: signOutDialog.open()
                        }
                        Button {
                            objectName: "manageReauthenticate"
                            text: "Re-authenticate\u2026"
                            onClicked: {
                                if (view.form.providerType === "imapSmtp") reauthenticateHint.open()
                                else view.form.reauthenticate()
                            }
                        }
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "manageDelete"
                            text: "Delete account\u2026"
                            palette.buttonText: AlertColour.on(parent.palette)
                            onClicked: deleteDialog.open()
                        }
                    }
                }

                ColumnLayout {
                    objectName: "scheduleSection"
                    visible: view.form.selectedAccountId.length > 0
                    Layout.fillWidth: true
                    spacing: 8
                    SectionHeader { text: "Display schedule" }
                    Caption {
                        visible: view.form.supportsOutOfOffice
                        text: "When enabled below, an active server out-of-office window removes this account from consolidated Inbox, Sent, Drafts, and similar folders and mutes meeting, task, and mail follow-up reminders. You can turn display back on from the mail sidebar."
                    }
                    Switch {
                        objectName: "hideDuringOutOfOfficeSwitch"
                        visible: view.form.supportsOutOfOffice
                        text: "Hide from consolidated folders while out of office"
                        checked: view.form.hideDuringOutOfOffice
                        onToggled: view.form.hideDuringOutOfOffice = checked
                    }
                    RowLayout {
                        Label { textFormat: Text.PlainText; objectName: "workStartLabel"; text: "Work hours begin: " + view.form.hourLabel(view.form.workHoursStart) }
                        SpinBox {
                            objectName: "workStartStepper"
                            from: 0; to: 21
                            value: view.form.workHoursStart
                            onValueModified: view.form.workHoursStart = value
                        }
                    }
                    RowLayout {
                        Label { textFormat: Text.PlainText; objectName: "workEndLabel"; text: "Work hours end: " + view.form.hourLabel(view.form.workHoursEnd) }
                        SpinBox {
                            objectName: "workEndStepper"
                            from: 2; to: 24
                            value: view.form.workHoursEnd
                            onValueModified: view.form.workHoursEnd = value
                        }
                    }
                    Label { text: "Work days" }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6
                        Repeater {
                            model: view.form.weekdays
                            CheckBox {
                                required property var modelData
                                objectName: "workDay:" + modelData.day
                                text: modelData.label
                                // Any change of the schedule notifies through the hours.
                                checked: { view.form.workHoursStart; view.form.workHoursEnd; return view.form.workDayChecked(modelData.day) }
                                onToggled: {
                                    view.form.setWorkDay(modelData.day, checked)
                                    // The stored days may differ (the last one cleared): follow them again.
                                    checked = Qt.binding(() => { view.form.workHoursStart; return view.form.workDayChecked(modelData.day) })
                                }
                            }
                        }
                    }
                    Switch {
                        objectName: "hideOutsideWorkHoursSwitch"
                        text: "Hide from consolidated folders outside work hours"
                        checked: view.form.hideOutsideWorkHours
                        onToggled: view.form.hideOutsideWorkHours = checked
                        ToolTip.text: "When enabled, this account is removed from consolidated mail folders on non-work days and outside the hours above."
                        ToolTip.visible: hovered
                    }
                }

                ColumnLayout {
                    objectName: "integrationSection"
                    visible: view.form.integrationMessage.length > 0
                    Layout.fillWidth: true
                    spacing: 8
                    SectionHeader { text: "Calendar & reminders" }
                    TextEdit {
                        objectName: "integrationMessage"
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        wrapMode: Text.Wrap
                        textFormat: TextEdit.PlainText
                        color: AlertColour.on(palette)
                        text: view.form.integrationMessage
                    }
                    Button {
                        objectName: "integrationDismiss"
                        text: "Dismiss"
                        onClicked: view.form.dismissIntegrationMessage()
                    }
                }

                ColumnLayout {
                    objectName: "smtpSection"
                    visible: view.form.showsSmtpSection
                    Layout.fillWidth: true
                    spacing: 8
                    SectionHeader { text: "SMTP (outgoing mail)" }
                    Caption {
                        text: "SMTP username and password default to the same sign-in as this account\u2019s IMAP connection when you leave them empty or match your mail address."
                    }
                    Label { objectName: "smtpHostLabel"; text: "SMTP server" }
                    TextField {
                        objectName: "smtpHostField"
                        Accessible.name: "SMTP server"
                        Layout.fillWidth: true
                        placeholderText: "SMTP host"
                        text: view.form.smtpHost
                        enabled: view.form.loaded
                        onTextEdited: view.form.smtpHost = text
                    }
                    RowLayout {
                        Label { objectName: "smtpPortLabel"; text: "SMTP port" }
                        TextField {
                            objectName: "smtpPortField"
                            Layout.preferredWidth: 90
                            inputMethodHints: Qt.ImhDigitsOnly
                            validator: IntValidator { bottom: 1; top: 65535 }
                            text: String(view.form.smtpPort)
                            enabled: view.form.loaded
                            onTextEdited: if (acceptableInput) view.form.smtpPort = parseInt(text, 10)
                            Accessible.name: "SMTP port"
                        }
                    }
                    Switch {
                        objectName: "smtpTlsSwitch"
                        text: "Use TLS"
                        checked: view.form.smtpUseTLS
                        enabled: view.form.loaded
                        onToggled: view.form.smtpUseTLS = checked
                    }
                    ColumnLayout {
                        visible: !view.form.smtpUseTLS
                        Layout.fillWidth: true
                        Label {
                            objectName: "smtpCleartextWarning"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            color: AlertColour.on(palette)
                            text: "Without TLS your password and mail are sent unencrypted and can be read by anyone on the network path. The server settings are saved only once you accept this."
                        }
                        CheckBox {
                            objectName: "smtpCleartextConsent"
                            text: "Send my password without encryption"
                            checked: view.form.smtpCleartextAccepted
                            onToggled: view.form.smtpCleartextAccepted = checked
                        }
                    }
                    Label { objectName: "smtpUsernameLabel"; text: "SMTP user name" }
                    TextField {
                        objectName: "smtpUsernameField"
                        Accessible.name: "SMTP user name"
                        Layout.fillWidth: true
                        placeholderText: "Username"
                        text: view.form.smtpUsername
                        enabled: view.form.loaded
                        onTextEdited: view.form.smtpUsername = text
                    }
                    Label { objectName: "smtpPasswordLabel"; text: "SMTP password" }
                    TextField {
                        objectName: "smtpPasswordField"
                        Accessible.name: "SMTP password"
                        Layout.fillWidth: true
                        placeholderText: "Password (stored in keyring) \u2014 leave empty to keep"
                        echoMode: TextInput.Password
                        text: view.form.smtpPassword
                        enabled: view.form.loaded
                        onTextEdited: view.form.smtpPassword = text
                    }
                    ApplyNote {}
                }

                ColumnLayout {
                    objectName: "ewsServerSection"
                    visible: view.form.showsEwsConnectionSection
                    Layout.fillWidth: true
                    spacing: 8
                    SectionHeader { text: "Exchange server" }
                    TextField {
                        objectName: "ewsServerField"
                        Layout.fillWidth: true
                        placeholderText: "Mail server (EWS URL)"
                        inputMethodHints: Qt.ImhUrlCharactersOnly
                        text: view.form.ewsMailServerUrl
                        enabled: view.form.loaded
                        onTextEdited: view.form.ewsMailServerUrl = text
                    }
                    Caption {
                        text: "Filled in automatically when autodiscover succeeds during setup. You can edit the EWS URL directly (for example https://mail.example.com/EWS/Exchange.asmx) or enter a hostname."
                    }
                    TextField {
                        objectName: "ewsHostOverrideField"
                        Layout.fillWidth: true
                        placeholderText: "Autodiscover host override (optional)"
                        inputMethodHints: Qt.ImhUrlCharactersOnly
                        text: view.form.ewsAutodiscoverHostOverride
                        enabled: view.form.loaded
                        onTextEdited: view.form.ewsAutodiscoverHostOverride = text
                    }
                    Caption {
                        text: "Use when autodiscover for your email domain should contact a different host (split DNS, internal name). Example: autodiscover.example.com"
                    }
                    Button {
                        objectName: "ewsRefreshButton"
                        visible: view.form.showsEwsBasicAuthSection
                        text: view.form.ewsAutodiscoverBusy ? "Running autodiscover\u2026" : "Refresh mail server from autodiscover"
                        enabled: view.form.loaded && !view.form.ewsAutodiscoverBusy
                        onClicked: view.form.startRefreshFromAutodiscover()
                    }
                    ApplyNote {}
                }

                ColumnLayout {
                    objectName: "ewsSignInSection"
                    visible: view.form.showsEwsBasicAuthSection
                    Layout.fillWidth: true
                    spacing: 8
                    SectionHeader { text: "Exchange sign-in" }
                    Caption {
                        text: "Username and password for on-premises Exchange. Leave password blank to keep the current keyring value."
                    }
                    TextField {
                        objectName: "ewsUsernameField"
                        Layout.fillWidth: true
                        placeholderText: "Username"
                        text: view.form.ewsUsername
                        enabled: view.form.loaded
                        onTextEdited: view.form.ewsUsername = text
                    }
                    TextField {
                        objectName: "ewsPasswordField"
                        Layout.fillWidth: true
                        placeholderText: "Password (stored in keyring)"
                        echoMode: TextInput.Password
                        text: view.form.ewsPassword
                        enabled: view.form.loaded
                        onTextEdited: view.form.ewsPassword = text
                    }
                    ApplyNote {}
                }

                ColumnLayout {
                    objectName: "mailSyncSection"
                    visible: view.form.selectedAccountId.length > 0
                    Layout.fillWidth: true
                    spacing: 8
                    SectionHeader { text: "Mail sync" }
                    RowLayout {
                        Label { text: "Sync mail from" }
                        ComboBox {
                            objectName: "mailSyncPicker"
                            model: view.form.mailSyncWindowLabels
                            currentIndex: view.form.mailSyncWindow
                            enabled: view.form.loaded
                            onActivated: index => view.form.mailSyncWindow = index
                        }
                    }
                    Caption {
                        text: "How much mail Tovrin Mail downloads and keeps locally for this account. Default is all mail. Older messages are removed from this computer when you choose a shorter window."
                    }
                    ApplyNote {}
                }

                ColumnLayout {
                    objectName: "soundsSection"
                    visible: view.form.selectedAccountId.length > 0
                    Layout.fillWidth: true
                    spacing: 8
                    SectionHeader { text: "Reminders & sounds (this account)" }
                    Switch {
                        objectName: "customSoundsSwitch"
                        text: "Use custom sounds for this account"
                        checked: view.form.useCustomSounds
                        enabled: view.form.loaded
                        onToggled: view.form.useCustomSounds = checked
                    }
                    Caption {
                        textFormat: Text.StyledText
                        text: "When this is off, <b>Settings \u203A Reminders and sounds</b> defaults are used. When on, the sounds below apply to this account\u2019s mail actions and in-app reminders for this account\u2019s calendar, tasks, and follow-ups."
                    }
                    Repeater {
                        model: view.form.soundSlots()
                        RowLayout {
                            required property int index
                            Label { textFormat: Text.PlainText; text: view.form.soundSlotLabel(index); Layout.preferredWidth: 220 }
                            ComboBox {
                                objectName: "soundPicker:" + index
                                model: view.form.soundChoiceLabels()
                                enabled: view.form.loaded && view.form.useCustomSounds
                                readonly property var ids: view.form.soundChoiceIds()
                                // changedFields follows every edit of the form, so the choice does too.
                                currentIndex: { view.form.changedFields; return ids.indexOf(view.form.soundId(index)) }
                                onActivated: i => view.form.setSoundId(index, ids[i])
                            }
                            Button {
                                objectName: "soundPreview:" + index
                                text: "Preview"
                                display: AbstractButton.IconOnly
                                icon.name: "media-playback-start"
                                icon.source: "qrc:/TovrinMail/Shell/icons/media-playback-start.svg"
                                icon.color: palette.buttonText
                                flat: true
                                enabled: { view.form.changedFields; view.form.useCustomSounds; return !view.form.previewDisabled(index) }
                                onClicked: view.form.previewSound(index)
                                ToolTip.text: "Preview this sound"
                                ToolTip.visible: hovered
                            }
                        }
                    }
                    ApplyNote {}
                }

                ColumnLayout {
                    objectName: "meetingsSection"
                    visible: view.form.selectedAccountId.length > 0
                    Layout.fillWidth: true
                    spacing: 8
                    SectionHeader { text: "Meeting technologies" }
                    Switch {
                        objectName: "zoomSwitch"
                        text: "Zoom Meetings"
                        checked: view.form.zoomEnabled
                        enabled: view.form.meetingsAvailable && !view.form.zoomConnecting
                        onToggled: {
                            view.form.zoomEnabled = checked
                            checked = Qt.binding(() => view.form.zoomEnabled)
                        }
                    }
                    Caption {
                        objectName: "zoomStatus"
                        visible: view.form.zoomStatus.length > 0
                        textFormat: Text.PlainText
                        text: view.form.zoomStatus
                        color: view.form.zoomEnabled && !view.form.zoomConnecting ? palette.placeholderText : AlertColour.caution(palette)
                    }
                    Caption {
                        visible: !view.form.zoomEnabled
                        text: "Connect a Zoom account to automatically create Zoom meetings when sending meeting invites."
                    }
                    Switch {
                        objectName: "teamsSwitch"
                        text: "Teams Meetings"
                        checked: view.form.teamsEnabled
                        enabled: view.form.meetingsAvailable && !view.form.teamsConnecting
                        onToggled: {
                            view.form.teamsEnabled = checked
                            checked = Qt.binding(() => view.form.teamsEnabled)
                        }
                    }
                    Caption {
                        objectName: "teamsStatus"
                        visible: view.form.teamsStatus.length > 0
                        textFormat: Text.PlainText
                        text: view.form.teamsStatus
                        color: view.form.teamsEnabled && !view.form.teamsConnecting ? palette.placeholderText : AlertColour.caution(palette)
                    }
                    Caption {
                        visible: !view.form.teamsEnabled
                        text: "Enable Teams to automatically create Microsoft Teams meetings when sending meeting invites."
                    }
                }
                Item { implicitHeight: 16 }
            }
        }
    }

    Dialog {
        id: signOutDialog
        objectName: "signOutDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        title: "Sign out of this account?"
        contentItem: Label {
            wrapMode: Text.Wrap
            text: "Clears saved passwords and OAuth tokens on this computer. Downloaded mail and account settings stay until you delete the account."
        }
        footer: DialogButtonBox {
            Button { objectName: "signOutCancel"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                objectName: "signOutConfirm"
                text: "Sign out"
                palette.buttonText: AlertColour.on(parent.palette)
                onClicked: { signOutDialog.close(); view.form.signOut() }
            }
        }
    }

    Dialog {
        id: reauthenticateHint
        objectName: "reauthenticateHint"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        title: "Re-authenticate"
        contentItem: Label {
            wrapMode: Text.Wrap
            text: "Enter your password in the provider sections below (IMAP, SMTP, Exchange, etc.), then close this window so changes are saved."
        }
        standardButtons: Dialog.Ok
    }

    Dialog {
        id: deleteDialog
        objectName: "manageDeleteDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        title: "Delete this account?"
        contentItem: Label {
            wrapMode: Text.Wrap
            text: "This removes local mail data, provider configs, and keyring secrets for this account."
        }
        footer: DialogButtonBox {
            Button { objectName: "manageDeleteCancel"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                objectName: "manageDeleteConfirm"
                text: "Delete"
                palette.buttonText: AlertColour.on(parent.palette)
                onClicked: { deleteDialog.close(); view.form.deleteAccount() }
            }
        }
    }
}
