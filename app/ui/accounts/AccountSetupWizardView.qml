// The add-account wizard: the progress strip, the pane of the current step and the footer bar.
// Holds no state of its own beyond its AccountSetupWizard; "Cancel" and "Done" ask the sheet to
// close through `dismissed`. Never calls the model directly.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Accounts
import TovrinMail.Shell

Item {
    id: view
    objectName: "accountSetupWizard"
    property AccountSetupWizard wizard: AccountSetupWizard {}
    signal dismissed()
    implicitWidth: 720
    implicitHeight: 520

    Connections {
        target: view.wizard
        function onDismissRequested() { view.dismissed() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The sheet's title, as a window's.
        Label {
            objectName: "wizardTitle"
            text: "Add account"
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.topMargin: 10
        }

        // Progress: one segment per step of the chosen kind, filled up to the current one.
        RowLayout {
            id: progress
            objectName: "wizardProgress"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            spacing: 6
            Accessible.role: Accessible.ProgressBar
            Accessible.name: view.wizard.progressLabel
            Repeater {
                model: view.wizard.configuredSteps
                Rectangle {
                    id: segment
                    required property int index
                    required property string modelData
                    objectName: "progressSegment"
                    readonly property bool filled: index <= Math.min(view.wizard.stepOrderIndex, view.wizard.stepCount - 1)
                    Layout.fillWidth: true
                    implicitHeight: 4
                    radius: 2
                    color: filled ? palette.highlight : Qt.rgba(0.5, 0.5, 0.5, 0.25)
                    PlainToolTip {
                        id: segmentTip
                        visible: segmentHover.hovered
                        text: view.wizard.stepTitle(segment.modelData)
                    }
                    HoverHandler { id: segmentHover }
                }
            }
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            contentHeight: pane.implicitHeight + 32
            Loader {
                id: pane
                objectName: "wizardPane"
                x: 20
                y: 16
                width: parent.width - 40
                sourceComponent: ({ "welcome": welcomePane, "chooseType": chooseTypePane, "identity": identityPane,
                                    "imapServer": imapServerPane, "exchangeServer": exchangeServerPane,
                                    "review": reviewPane, "success": successPane })[view.wizard.step]
            }
        }

        // Footer bar.
        Pane {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                spacing: 8
                Button {
                    objectName: "wizardCancel"
                    text: "Cancel"
                    onClicked: { view.wizard.cancel(); view.dismissed() }
                }
                Button {
                    objectName: "wizardBack"
                    text: "Back"
                    visible: view.wizard.step !== "welcome" && view.wizard.step !== "success"
                    onClicked: view.wizard.goBack()
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "wizardDone"
                    text: "Done"
                    visible: view.wizard.step === "success"
                    highlighted: true
                    onClicked: view.wizard.startDone()
                }
                Button {
                    objectName: "wizardAddAnother"
                    text: "Add another\u2026"
                    visible: view.wizard.step === "success"
                    onClicked: view.wizard.resetWizard()
                }
                Button {
                    objectName: "wizardConnect"
                    text: "Connect"
                    visible: view.wizard.step === "review"
                    highlighted: true
                    enabled: view.wizard.canConnect && !view.wizard.connectBusy
                    onClicked: view.wizard.startConnect()
                }
                Button {
                    objectName: "wizardContinue"
                    text: "Continue"
                    visible: view.wizard.step !== "review" && view.wizard.step !== "success"
                    highlighted: true
                    enabled: view.wizard.canAdvance && !view.wizard.connectBusy
                    onClicked: view.wizard.advance()
                }
            }
        }
    }

    // Return runs the footer's default action; Escape cancels.
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: {
            if (view.wizard.step === "success") view.wizard.startDone()
            else if (view.wizard.step === "review") { if (view.wizard.canConnect && !view.wizard.connectBusy) view.wizard.startConnect() }
            else if (view.wizard.canAdvance && !view.wizard.connectBusy) view.wizard.advance()
        }
    }
    Shortcut {
        sequence: "Escape"
        onActivated: { view.wizard.cancel(); view.dismissed() }
    }

    component PaneTitle: Label { font.bold: true; font.pixelSize: 18 }
    component HelpCaption: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
        textFormat: Text.PlainText
    }

    Component {
        id: welcomePane
        ColumnLayout {
            spacing: 16
            Label { text: "Add an email account"; font.bold: true; font.pixelSize: 22 }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: palette.placeholderText
                text: "Choose Exchange (on\u2011prem), Outlook.com, O365, Gmail, or IMAP \u2014 then we\u2019ll guide you through setup."
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                opacity: 0.6
                text: "After adding an account, open Settings \u2192 Accounts to change its connection settings."
            }
        }
    }

    Component {
        id: chooseTypePane
        ColumnLayout {
            spacing: 14
            PaneTitle { text: "Choose account type" }
            ButtonGroup { id: kindGroup }
            Label { text: "Account type" }
            Repeater {
                model: view.wizard.kindChoices
                RadioButton {
                    id: kindOption
                    required property var modelData
                    objectName: "kind:" + modelData.id
                    text: modelData.title
                    ButtonGroup.group: kindGroup
                    checked: view.wizard.kind === modelData.id
                    onToggled: if (checked) view.wizard.kind = modelData.id
                    // The kind's symbol before its title.
                    contentItem: RowLayout {
                        spacing: 6
                        IconImage {
                            objectName: "kindSymbol:" + kindOption.modelData.id
                            name: kindOption.modelData.icon
                            source: "qrc:/TovrinMail/Shell/icons/" + kindOption.modelData.icon + ".svg"
                            sourceSize: Qt.size(16, 16)
                            color: palette.text
                            Layout.leftMargin: kindOption.indicator.width + kindOption.spacing
                        }
                        Label { text: kindOption.text; textFormat: Text.PlainText; color: palette.text }
                    }
                }
            }
            HelpCaption { objectName: "kindSubtitle"; text: view.wizard.kindSubtitle }
        }
    }

    Component {
        id: identityPane
        ColumnLayout {
            spacing: 16
            PaneTitle { text: view.wizard.identityCollectsEmail ? "Account and mailbox" : "Account" }
            TextField {
                objectName: "nameField"
                Layout.fillWidth: true
                placeholderText: "Name this account (e.g. Work or Personal)"
                text: view.wizard.displayName
                onTextEdited: view.wizard.displayName = text
            }
            HelpCaption {
                text: "Shown in the sidebar and account menus so you can tell accounts apart. Does not change your sign-in name or address book entry."
            }
            ColourChoice {}
            TextField {
                objectName: "emailField"
                visible: view.wizard.identityCollectsEmail
                Layout.fillWidth: true
                placeholderText: "Email address"
                inputMethodHints: Qt.ImhEmailCharactersOnly
                text: view.wizard.email
                onTextEdited: view.wizard.email = text
            }
            HelpCaption {
                objectName: "signInCaption"
                visible: view.wizard.kind !== "imap" && view.wizard.kind !== "exchange"
                text: view.wizard.kind === "gmail"
                      ? "Tovrin Mail opens Google sign-in in your browser and stores tokens in your keyring."
                      : "Tovrin Mail opens " + view.wizard.graphPaneTitle + " sign-in in your browser and stores tokens in your keyring."
            }
            // The advanced client id, collapsed at first unless there is none to use; what is
            // typed stays when it is closed.
            ColumnLayout {
                visible: view.wizard.kind !== "imap" && view.wizard.kind !== "exchange"
                Layout.fillWidth: true
                spacing: 8
                property bool open: view.wizard.clientIdMissing.length > 0
                ItemDelegate {
                    objectName: "advancedOptions"
                    text: "Advanced options"
                    icon.name: parent.open ? "pan-down" : "pan-end"
                    icon.source: parent.open ? "qrc:/TovrinMail/Shell/icons/pan-down.svg" : "qrc:/TovrinMail/Shell/icons/pan-end.svg"
                    icon.color: palette.text
                    onClicked: parent.open = !parent.open
                }
                TextField {
                    objectName: "clientIdField"
                    visible: parent.open
                    Layout.fillWidth: true
                    placeholderText: view.wizard.kind === "gmail" ? "Custom Google OAuth client ID" : "Azure application (client) ID"
                    text: view.wizard.kind === "gmail" ? view.wizard.googleClientId : view.wizard.graphClientId
                    onTextEdited: {
                        if (view.wizard.kind === "gmail") view.wizard.googleClientId = text
                        else view.wizard.graphClientId = text
                    }
                }
                HelpCaption {
                    visible: parent.open
                    text: view.wizard.kind === "gmail" ? view.wizard.googleClientIdHelp : view.wizard.microsoftClientIdHelp
                }
            }
            ClientIdMissing { objectName: "identityClientIdMissing" }
        }
    }

    Component {
        id: imapServerPane
        ColumnLayout {
            spacing: 16
            PaneTitle { text: "Incoming mail (IMAP)" }
            Label { objectName: "imapHostLabel"; text: "IMAP host" }
            TextField {
                objectName: "imapHostField"
                Layout.fillWidth: true
                placeholderText: "imap.example.org"
                Accessible.name: "IMAP host"
                inputMethodHints: Qt.ImhUrlCharactersOnly
                text: view.wizard.imapHost
                onTextEdited: view.wizard.imapHost = text
            }
            // The port is typed; only a whole number from 1 to 65535 is taken.
            RowLayout {
                Label { objectName: "portLabel"; text: "IMAP port" }
                TextField {
                    objectName: "portField"
                    Layout.preferredWidth: 90
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: IntValidator { bottom: 1; top: 65535 }
                    text: String(view.wizard.imapPort)
                    onTextEdited: if (acceptableInput) view.wizard.imapPort = parseInt(text, 10)
                    Accessible.name: "IMAP port"
                }
            }
            Switch {
                objectName: "tlsSwitch"
                text: "Use TLS"
                checked: view.wizard.imapUseTLS
                onToggled: view.wizard.imapUseTLS = checked
            }
            Label { objectName: "usernameLabel"; text: "User name" }
            TextField {
                objectName: "usernameField"
                Layout.fillWidth: true
                placeholderText: "Username"
                Accessible.name: "IMAP user name"
                text: view.wizard.imapUsername
                onTextEdited: view.wizard.imapUsername = text
            }
            Label { objectName: "passwordLabel"; text: "Password" }
            TextField {
                objectName: "passwordField"
                Layout.fillWidth: true
                placeholderText: "Password (stored in keyring)"
                Accessible.name: "Password"
                echoMode: TextInput.Password
                text: view.wizard.imapPassword
                onTextEdited: view.wizard.imapPassword = text
            }

            PaneTitle { text: "Outgoing mail (SMTP)"; Layout.topMargin: 8 }
            HelpCaption {
                text: "Needed to send mail. Sending signs in with the password above. Leave the server empty to set it later under Settings \u2192 Accounts."
            }
            Label { objectName: "smtpHostLabel"; text: "SMTP server" }
            TextField {
                objectName: "smtpHostField"
                Layout.fillWidth: true
                placeholderText: "smtp.example.org"
                Accessible.name: "SMTP server"
                inputMethodHints: Qt.ImhUrlCharactersOnly
                text: view.wizard.smtpHost
                onTextEdited: view.wizard.smtpHost = text
            }
            // Typed like the IMAP port: a whole number from 1 to 65535.
            RowLayout {
                Label { objectName: "smtpPortLabel"; text: "SMTP port" }
                TextField {
                    objectName: "smtpPortField"
                    Layout.preferredWidth: 90
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: IntValidator { bottom: 1; top: 65535 }
                    text: String(view.wizard.smtpPort)
                    onTextEdited: if (acceptableInput) view.wizard.smtpPort = parseInt(text, 10)
                    Accessible.name: "SMTP port"
                }
            }
            Switch {
                objectName: "smtpTlsSwitch"
                text: "Use TLS for sending"
                checked: view.wizard.smtpUseTLS
                onToggled: view.wizard.smtpUseTLS = checked
            }
            Label { objectName: "smtpUsernameLabel"; text: "SMTP user name" }
            TextField {
                objectName: "smtpUsernameField"
                Layout.fillWidth: true
                placeholderText: view.wizard.imapUsername !== "" ? "Same as IMAP: " + view.wizard.imapUsername : "Same as IMAP"
                Accessible.name: "SMTP user name"
                text: view.wizard.smtpUsername
                onTextEdited: view.wizard.smtpUsername = text
            }
            CleartextWarning {}
        }
    }

    // Without TLS the password crosses the network readable by anyone on the path: connecting
    // needs the user's explicit consent.
    // No client id to sign in with: said plainly before the browser opens.
    component ClientIdMissing: Label {
        visible: text.length > 0
        text: view.wizard.clientIdMissing
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AlertColour.on(palette)
        Layout.fillWidth: true
    }

    component CleartextWarning: ColumnLayout {
        visible: view.wizard.needsCleartextConsent
        Layout.fillWidth: true
        spacing: 4
        Label {
            objectName: "cleartextWarning"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: AlertColour.on(palette)
            text: "Without TLS your password and mail are sent unencrypted and can be read by anyone on the network path."
        }
        CheckBox {
            objectName: "cleartextConsent"
            text: "Send my password without encryption"
            checked: view.wizard.cleartextAccepted
            onToggled: view.wizard.cleartextAccepted = checked
        }
    }

    component ColourChoice: AccountColourPicker {
        objectName: "accountColourPicker"
        colour: view.wizard.accountColor
        onPicked: value => view.wizard.accountColor = value
    }

    Component {
        id: exchangeServerPane
        ColumnLayout {
            spacing: 16
            PaneTitle { text: "Exchange (local server)" }
            HelpCaption {
                text: "With autodiscover, Tovrin Mail looks up settings using the domain from your email address (DNS and HTTPS autodiscover). Enter your password; sign-in name defaults to your full email. Turn off email-domain autodiscover only when that lookup fails \u2014 then enter the DNS hostname of your Exchange server (not a full mailbox URL), plus username and password."
            }
            Switch {
                objectName: "autodiscoverSwitch"
                text: "Use email-domain autodiscover"
                checked: view.wizard.exchangeUseAutodiscover
                onToggled: view.wizard.exchangeUseAutodiscover = checked
                ToolTip.text: "When on, the mail domain from your address is used to find autodiscover. When off, autodiscover is queried on the Exchange server hostname you enter."
                ToolTip.visible: hovered
            }
            ColumnLayout {
                visible: view.wizard.exchangeUseAutodiscover
                spacing: 16
                Layout.fillWidth: true
                TextField {
                    objectName: "exchangePasswordField"
                    Layout.fillWidth: true
                    placeholderText: "Password (stored in keyring)"
                    echoMode: TextInput.Password
                    text: view.wizard.exchangePassword
                    onTextEdited: view.wizard.exchangePassword = text
                }
                TextField {
                    Layout.fillWidth: true
                    placeholderText: "Sign-in name (optional)"
                    text: view.wizard.exchangeUsername
                    onTextEdited: view.wizard.exchangeUsername = text
                }
                HelpCaption {
                    text: "Leave blank to use your full email address as the sign-in name (typical). Use another value only if your admin gave you UPN, domain\\user, etc."
                }
                TextField {
                    Layout.fillWidth: true
                    placeholderText: "Autodiscover host override (optional)"
                    text: view.wizard.exchangeAutodiscoverOverride
                    onTextEdited: view.wizard.exchangeAutodiscoverOverride = text
                }
                HelpCaption {
                    text: "Only if autodiscover for your mail domain should contact a different host (split DNS, internal name). Example: autodiscover.example.com \u2014 leave blank for normal setups."
                }
            }
            ColumnLayout {
                visible: !view.wizard.exchangeUseAutodiscover
                spacing: 16
                Layout.fillWidth: true
                TextField {
                    objectName: "exchangeServerField"
                    Layout.fillWidth: true
                    placeholderText: "Exchange server (DNS name)"
                    text: view.wizard.exchangeServerHost
                    onTextEdited: view.wizard.exchangeServerHost = text
                }
                TextField {
                    Layout.fillWidth: true
                    placeholderText: "Username"
                    text: view.wizard.exchangeUsername
                    onTextEdited: view.wizard.exchangeUsername = text
                }
                TextField {
                    Layout.fillWidth: true
                    placeholderText: "Password (stored in keyring)"
                    echoMode: TextInput.Password
                    text: view.wizard.exchangePassword
                    onTextEdited: view.wizard.exchangePassword = text
                }
                HelpCaption {
                    text: "Enter the hostname your Exchange server is reachable at (e.g. mail.example.com). Tovrin Mail runs autodiscover against the server's /autodiscover path over HTTPS with your credentials. A pasted base URL is accepted: the host name is taken from it automatically."
                }
            }
        }
    }

    component SummaryRow: RowLayout {
        property string label
        property string value
        Layout.fillWidth: true
        Label { textFormat: Text.PlainText; text: parent.label; color: palette.placeholderText; Layout.preferredWidth: 120 }
        TextEdit {
            text: parent.value
            readOnly: true
            selectByMouse: true
            color: palette.windowText
            Layout.fillWidth: true
        }
    }

    Component {
        id: reviewPane
        ColumnLayout {
            spacing: 16
            PaneTitle { text: "Review" }
            Frame {
                Layout.fillWidth: true
                ColumnLayout {
                    objectName: "reviewRows"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 8
                    Repeater {
                        model: view.wizard.reviewRows
                        SummaryRow {
                            required property var modelData
                            objectName: "review:" + modelData.label
                            label: modelData.label
                            value: modelData.value
                        }
                    }
                }
            }
            CleartextWarning {}
            ClientIdMissing { objectName: "reviewClientIdMissing" }
            RowLayout {
                objectName: "wizardError"
                visible: view.wizard.errorMessage.length > 0
                Layout.fillWidth: true
                spacing: 8
                TextEdit {
                    objectName: "wizardErrorText"
                    text: view.wizard.errorMessage
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: AlertColour.on(palette)
                    Layout.fillWidth: true
                }
                Button {
                    text: "Copy"
                    ToolTip.text: "Copy full error to clipboard"
                    ToolTip.visible: hovered
                    onClicked: AccountViews.copyText(view.wizard.errorMessage)
                }
            }
            BusyMark { visible: view.wizard.connectBusy; size: 24 }
        }
    }

    Component {
        id: successPane
        ColumnLayout {
            spacing: 16
            Label {
                objectName: "successTitle"
                text: "Account connected"
                font.bold: true
                font.pixelSize: 22
                color: AlertColour.success(palette)
                leftPadding: 30
                IconImage {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "object-select"
                    source: "qrc:/TovrinMail/Shell/icons/object-select.svg"
                    sourceSize: Qt.size(22, 22)
                    color: parent.color
                }
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: palette.placeholderText
                text: view.wizard.successFollowUp
            }
            ColumnLayout {
                spacing: 10
                Layout.fillWidth: true
                SummaryRow {
                    objectName: "successEmail"
                    visible: view.wizard.connectedEmail.length > 0
                    label: "Email"
                    value: view.wizard.connectedEmail
                }
                TextField {
                    objectName: "successNameField"
                    Layout.fillWidth: true
                    placeholderText: "Name this account (e.g. Work or Personal)"
                    text: view.wizard.displayName
                    onTextEdited: view.wizard.displayName = text
                }
                HelpCaption { text: "Shown in the sidebar so you can tell accounts apart." }
                ColourChoice {}
            }
            MenuSeparator { Layout.fillWidth: true }
            // Acts at once on the added account; "Done" does not wait for it.
            ColumnLayout {
                objectName: "successMeetings"
                spacing: 8
                Layout.fillWidth: true
                Label { text: "Meeting technology"; font.bold: true }
                Switch {
                    objectName: "wizardZoomSwitch"
                    text: "Zoom Meetings"
                    checked: view.wizard.zoomEnabled
                    enabled: view.wizard.meetingsAvailable && !view.wizard.zoomConnecting
                    onToggled: {
                        view.wizard.zoomEnabled = checked
                        checked = Qt.binding(() => view.wizard.zoomEnabled)
                    }
                }
                Label {
                    objectName: "wizardZoomStatus"
                    visible: view.wizard.zoomStatus.length > 0
                    text: view.wizard.zoomStatus
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: view.wizard.zoomEnabled && !view.wizard.zoomConnecting ? palette.placeholderText : AlertColour.caution(palette)
                }
                HelpCaption {
                    visible: !view.wizard.zoomEnabled
                    text: "Optionally connect a Zoom account to create Zoom meetings automatically when sending meeting invites. You can also set this up later in account settings."
                }
                Switch {
                    objectName: "wizardTeamsSwitch"
                    text: "Teams Meetings"
                    checked: view.wizard.teamsEnabled
                    enabled: view.wizard.meetingsAvailable && !view.wizard.teamsConnecting
                    onToggled: {
                        view.wizard.teamsEnabled = checked
                        checked = Qt.binding(() => view.wizard.teamsEnabled)
                    }
                }
                Label {
                    objectName: "wizardTeamsStatus"
                    visible: view.wizard.teamsStatus.length > 0
                    text: view.wizard.teamsStatus
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: view.wizard.teamsEnabled && !view.wizard.teamsConnecting ? palette.placeholderText : AlertColour.caution(palette)
                }
                HelpCaption {
                    visible: !view.wizard.teamsEnabled
                    text: "Optionally enable Teams meetings. For Microsoft 365 accounts, your existing credentials are used. Other accounts will be prompted to sign in."
                }
            }
        }
    }
}
