// The "Security & privacy" group: remote content and phishing (global or per account), URL
// reputation, trust lists, personas, remembered rules, the egress ledger, the local automation
// switches, attachment overrides and preset files. Every control reads the store through the
// settings object and writes it at once; the reputation key and custom endpoint when committed.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Settings

ColumnLayout {
    id: pane
    objectName: "securityPane"
    spacing: 8
    SecurityPaneSettings {
        id: settings
        model: AppContext.model
        onImportReady: importDialog.open()
    }
    // Bindings that read the store directly depend on this, so every store change redraws them.
    readonly property int rev: settings.revision
    function findNamed(item, name) {
        if (!item) return null
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findNamed(item.children[i], name)
            if (found) return found
        }
        return null
    }

    component Note: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
        textFormat: Text.PlainText
    }
    component SmallNote: Note { font.pixelSize: 10 }
    component Heading: Label { font.bold: true; Layout.topMargin: 6 }
    // A list typed one entry per line, drawn as a field like the one-line ones.
    component ListField: TextArea {
        Layout.fillWidth: true
        font.family: "monospace"
        background: Rectangle {
            radius: 2
            color: palette.base
            border.color: parent.activeFocus ? palette.highlight : palette.mid
        }
    }
    component FlagSwitch: Switch {
        required property string flagName
        objectName: "securityFlag:" + flagName
        checked: pane.rev >= 0 && settings.flag(flagName)
        onToggled: settings.setFlag(flagName, checked)
    }

    // 1-3: scope and the account edited.
    RowLayout {
        Label { text: "Apply security settings to" }
        ComboBox {
            objectName: "securityScopePicker"
            implicitWidth: 260
            model: ["All accounts (global)", "Per account"]
            currentIndex: settings.perAccountScope ? 1 : 0
            onActivated: index => settings.setPerAccountScope(index === 1)
        }
    }
    Note { text: "Reader and compose resolve policy from each message\u2019s account in per-account mode; global mode uses one set of values for every account." }
    RowLayout {
        visible: settings.perAccountScope && settings.accountChoices.length > 0
        Label { text: "Account to edit" }
        ComboBox {
            objectName: "securityEditAccountPicker"
            implicitWidth: 360
            model: settings.accountChoices.map(a => a.label)
            currentIndex: settings.editAccountIndex
            onActivated: index => settings.setEditAccountIndex(index)
        }
    }
    Label {
        objectName: "securityNoAccountToEdit"
        visible: settings.perAccountScope && settings.accountChoices.length === 0
        text: "Add an account to edit per-account security."
        color: palette.placeholderText
    }

    // 4: remote content and the phishing switch of the policy account.
    ColumnLayout {
        objectName: "securityRemoteGroup"
        visible: settings.hasPolicyAccount
        Layout.fillWidth: true
        RowLayout {
            Label { text: "Remote HTML resources" }
            ComboBox {
                objectName: "securityRemoteModePicker"
                implicitWidth: 360
                model: ["Strict (block remote http(s) until Load)", "Balanced (same domain as From + trusted list)",
                        "Permissive (load remote resources)"]
                currentIndex: settings.remoteModeIndex
                onActivated: index => settings.setRemoteModeIndex(index)
            }
        }
        Switch {
            objectName: "securityDataUrlSwitch"
            text: "Allow inline data: images and resources (data: URLs)"
            checked: settings.allowDataUrls
            onToggled: settings.setAllowDataUrls(checked)
        }
        Note { text: "Off by default. When off, inline data URLs are blocked in the reader and compose HTML surfaces (strict privacy and memory safety). Enable if newsletters with embedded data images look broken." }
        RowLayout {
            enabled: settings.allowDataUrls
            Label { textFormat: Text.PlainText; objectName: "securityDataUrlSizeLabel"; text: settings.maxDataUrlLabel }
            SpinBox {
                objectName: "securityDataUrlSizeStepper"
                from: 1; to: 256
                value: Math.round(settings.maxDataUrlBytes / 65536)
                onValueModified: settings.setMaxDataUrlBytes(value * 65536)
                textFromValue: (v, locale) => String(v * 64) + " KB"
                valueFromText: (text, locale) => Math.round(parseInt(text) / 64)
            }
        }
        Switch {
            objectName: "securityPhishingMasterSwitch"
            text: "Phishing & trust heuristics"
            checked: settings.phishingMaster
            onToggled: settings.setPhishingMaster(checked)
        }
    }
    Label {
        objectName: "securityNoPolicyAccount"
        visible: !settings.hasPolicyAccount
        text: "Add an account to configure remote content and phishing defaults."
        color: palette.placeholderText
    }

    // 5-8: phishing scanning, shared by all accounts.
    FlagSwitch { flagName: "backgroundScan"; text: "Background phishing folder scan (experimental)" }
    RowLayout {
        Label { text: "Phishing scan scope" }
        ComboBox {
            objectName: "securityScanScopePicker"
            implicitWidth: 340
            model: settings.scanScopeLabels
            currentIndex: settings.scanScopeIndex
            onActivated: index => settings.setScanScopeIndex(index)
        }
    }
    Note {
        objectName: "securityScanScopeNote"
        text: "Every stored message is judged, and a message is judged again as it opens; with URL reputation on, that sends its links."
    }
    Note { text: "Background pass runs after mailbox sync when scope includes \u201COpened + background\u201D and the toggle above is on." }
    RowLayout {
        Label { textFormat: Text.PlainText; objectName: "securityBackgroundCapLabel"; text: "Background scan cap per mailbox: " + settings.backgroundCap + " messages" }
        SpinBox {
            objectName: "securityBackgroundCapStepper"
            from: 5; to: 500; stepSize: 5
            value: settings.backgroundCap
            onValueModified: settings.setBackgroundCap(value)
        }
    }
    FlagSwitch { flagName: "backgroundWiFiOnly"; text: "Defer background scan on expensive / constrained network paths (best-effort)" }
    FlagSwitch { flagName: "applyTrustedDomains"; text: "Skip phishing heuristics when sender matches a trusted domain (same list as remote HTML)" }
    ItemDelegate {
        id: signalsHeader
        objectName: "securitySignalsHeader"
        property bool expanded: false
        text: "Phishing signal toggles"
        icon.name: expanded ? "pan-down" : "pan-end"
        icon.source: expanded ? "qrc:/TovrinMail/Shell/icons/pan-down.svg" : "qrc:/TovrinMail/Shell/icons/pan-end.svg"
        icon.color: palette.text
        onClicked: expanded = !expanded
    }
    ColumnLayout {
        visible: signalsHeader.expanded
        Layout.leftMargin: 24
        FlagSwitch { flagName: "signal.linkMismatch"; text: "Anchor text vs link host" }
        FlagSwitch { flagName: "signal.displayName"; text: "Display name vs From domain" }
        FlagSwitch { flagName: "signal.replyTo"; text: "Reply-To differs from From" }
        FlagSwitch { flagName: "signal.urgency"; text: "Urgency / credential template phrases" }
        FlagSwitch { flagName: "signal.plainVsHtml"; text: "Plain vs HTML URL host comparison" }
        FlagSwitch { flagName: "signal.hiddenHtml"; text: "Suspicious hidden HTML styles" }
        FlagSwitch { flagName: "signal.attachment"; text: "Attachment filename / type hints" }
    }
    FlagSwitch { id: spellingSwitch; flagName: "spelling"; text: "Spelling density signal (only when other signals already fired)" }
    RowLayout {
        Label { text: "Spelling sensitivity" }
        ComboBox {
            objectName: "securitySpellingPicker"
            implicitWidth: 260
            enabled: spellingSwitch.checked
            model: ["Low (fewer spelling flags)", "Medium", "High (more spelling flags)"]
            currentIndex: settings.spellingSensitivityIndex
            onActivated: index => settings.setSpellingSensitivityIndex(index)
        }
    }
    RowLayout {
        visible: settings.progressText !== ""
        Note { objectName: "securityScanProgress"; text: settings.progressText; Layout.fillWidth: false }
        Button { objectName: "securityStopScan"; text: "Stop background scan"; onClicked: settings.cancelBackgroundScan() }
    }

    // 9: the policy account's not-phishing overrides.
    ColumnLayout {
        objectName: "securityNotPhishingList"
        visible: settings.hasPolicyAccount && settings.notPhishingRules.length > 0
        Layout.fillWidth: true
        spacing: 8
        Heading { text: "\u201CNot phishing\u201D rules (selected policy account)" }
        Repeater {
            model: settings.notPhishingRules
            RowLayout {
                required property var modelData
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    TextEdit { visible: modelData.messageLine !== ""; text: modelData.messageLine; readOnly: true; selectByMouse: true; font.pixelSize: 11; color: palette.text }
                    TextEdit { objectName: "notPhishingSender"; visible: modelData.senderLine !== ""; text: modelData.senderLine; readOnly: true; selectByMouse: true; font.pixelSize: 11; color: palette.text }
                    Label { textFormat: Text.PlainText; text: modelData.created; font.pixelSize: 10; color: palette.placeholderText }
                }
                Button { objectName: "notPhishingRemove"; text: "Remove"; onClicked: settings.removeNotPhishingRule(modelData.id) }
            }
        }
    }

    // 10: URL reputation.
    FlagSwitch { id: reputationSwitch; flagName: "optInReputation"; text: "Opt in to third-party URL reputation lookups" }
    Note { text: "When enabled, Tovrin Mail may contact Google Safe Browsing and/or your custom HTTPS endpoint using the transmission mode below. URLs are taken from message HTML/plain (capped per scan)." }
    RowLayout {
        Label { text: "Reputation transmission" }
        ComboBox {
            objectName: "securityTransmissionPicker"
            implicitWidth: 340
            enabled: reputationSwitch.checked
            model: ["Google Safe Browsing (hash prefixes only)", "Google Safe Browsing (full URLs)",
                    "Custom HTTPS endpoint (POST full URLs)"]
            currentIndex: settings.transmissionIndex
            onActivated: index => settings.setTransmissionIndex(index)
        }
    }
    ColumnLayout {
        visible: reputationSwitch.checked && settings.transmissionIndex !== 2
        Layout.fillWidth: true
        onVisibleChanged: if (visible && !settings.apiKeyLoaded) settings.loadApiKey()
        Component.onCompleted: if (visible) settings.loadApiKey()
        TextField {
            id: apiKeyField
            objectName: "securityApiKeyField"
            Layout.fillWidth: true
            placeholderText: "Google Safe Browsing API key (stored in Keychain)"
            echoMode: TextInput.Password
            enabled: settings.apiKeyLoaded
            // Shows the stored key unless the user is typing; stored only when committed.
            Binding on text { value: settings.apiKey; when: !apiKeyField.activeFocus }
            onEditingFinished: settings.commitApiKey(text)
        }
        SmallNote { text: "Create a key in Google Cloud Console with the Safe Browsing API enabled." }
    }
    ColumnLayout {
        visible: reputationSwitch.checked && settings.transmissionIndex === 2
        Layout.fillWidth: true
        TextField {
            id: endpointField
            objectName: "securityEndpointField"
            Layout.fillWidth: true
            placeholderText: "Custom HTTPS endpoint (POST JSON {\"urls\":[...]})"
            Binding on text { value: settings.customEndpoint; when: !endpointField.activeFocus }
            onEditingFinished: settings.commitCustomEndpoint(text)
        }
        Label {
            textFormat: Text.PlainText
            objectName: "securityEndpointError"
            visible: settings.customEndpointError !== ""
            text: settings.customEndpointError
            color: AlertColour.on(palette)
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        Note { text: "This mode sends full URL strings (including query strings when present) in JSON to your server. Use a dedicated HTTPS endpoint, authentication, and key rotation. Prefer an isolated service account over production admin credentials."; color: AlertColour.caution(palette) }
        SmallNote { text: "Server must return JSON with a non-empty top-level \u201Cmatches\u201D array when any URL is considered malicious." }
        SmallNote { text: "Future option: a hash-only transmission mode could avoid uploading raw URLs; not implemented yet." }
    }

    // 11-13: link hints and the trust lists.
    FlagSwitch { flagName: "serverHints"; text: "Surface mailbox / server link protection hints when available" }
    Note { text: "Domain trust (one registrable domain or hostname per line)"; font.pixelSize: 12 }
    SmallNote { text: "Hosts on these registrables load automatically; From addresses on the same registrable share that policy. Other hosts stay blocked\u2014when the sender\u2019s domain is on this list, the reader uses a softer warning until you load once or trust the sender below." }
    ListField {
        id: domainsArea
        objectName: "securityTrustedDomains"
        Layout.minimumHeight: 72
        Layout.maximumHeight: 160
        // Stored on every edit; shown normalised once the field is left.
        Binding on text { value: pane.rev >= 0 && settings.trustedDomainsText; when: !domainsArea.activeFocus }
        onTextChanged: if (activeFocus) settings.setTrustedDomainsText(text)
    }
    ColumnLayout {
        visible: settings.hasPolicyAccount
        Layout.fillWidth: true
        Note { text: "Trusted senders (full remote HTML; one From address per line)"; font.pixelSize: 12 }
        SmallNote { text: "These exact addresses may load images, stylesheets, and fonts from any host in Strict / Balanced\u2014use for newsletters or people you fully trust." }
        ListField {
            id: sendersArea
            objectName: "securityTrustedSenders"
            Layout.minimumHeight: 56
            Layout.maximumHeight: 120
            Binding on text { value: pane.rev >= 0 && settings.trustedSendersText; when: !sendersArea.activeFocus }
            onTextChanged: if (activeFocus) settings.setTrustedSendersText(text)
        }
    }

    // 14: personas.
    Heading { text: "Security personas" }
    Note { text: "Named bundles \u2014 different from Strict / Balanced / Permissive (those apply to remote HTML only)." }
    RowLayout {
        spacing: 8
        Repeater {
            model: [{ label: "Paranoid", help: "Strictest remote policy, phishing on, automation read off." },
                    { label: "Everyday", help: "Balanced remote loads, phishing on, cautious automation defaults." },
                    { label: "Newsletter-heavy", help: "Permissive remote previews for marketing-heavy mail; phishing heuristics stay on." }]
            Button {
                id: personaButton
                required property var modelData
                required property int index
                objectName: "securityPersona:" + modelData.label
                text: modelData.label
                PlainToolTip {
                    id: personaTip
                    visible: personaButton.hovered
                    text: personaButton.modelData.help
                }
                onClicked: settings.applyPersona(index)
            }
        }
    }

    // 15: remembered remote-domain rules.
    ColumnLayout {
        objectName: "securityRememberedList"
        visible: pane.rev >= 0 && settings.rememberedRules.length > 0
        Layout.fillWidth: true
        Heading { text: "Remembered remote-domain rules" }
        Repeater {
            model: settings.rememberedRules
            RowLayout {
                required property var modelData
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Label { textFormat: Text.PlainText; objectName: "rememberedDomain"; text: modelData.domain }
                    Label { textFormat: Text.PlainText; text: modelData.note; font.pixelSize: 10; color: palette.placeholderText }
                    Label { textFormat: Text.PlainText; text: modelData.created; font.pixelSize: 10; color: palette.placeholderText }
                }
                Button { objectName: "rememberedRevoke"; text: "Revoke"; onClicked: settings.revokeRememberedRule(modelData.id) }
            }
        }
    }

    // 16: how the accounts compare.
    ColumnLayout {
        objectName: "securityConsistency"
        visible: settings.consistencyLines.length > 0
        Layout.fillWidth: true
        Heading { text: "Multi-account consistency" }
        Repeater {
            model: settings.consistencyLines
            TextEdit {
                required property string modelData
                required property int index
                text: modelData
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                Layout.fillWidth: true
                font.pixelSize: 11
                color: index === 0 ? palette.placeholderText : palette.text
            }
        }
    }

    // 17: the egress ledger.
    FlagSwitch { id: ledgerSwitch; flagName: "egressLedger"; text: "Log remote-load decisions on this computer (egress ledger)" }
    Note {
        objectName: "securityLedgerCaption"
        visible: ledgerSwitch.checked
        text: settings.hasLedgerEntries ? "Recent remote-load decisions (newest first)"
                                         : "No entries yet \u2014 open HTML mail or compose with remote previews to populate."
    }
    ScrollView {
        visible: ledgerSwitch.checked && settings.hasLedgerEntries
        Layout.fillWidth: true
        Layout.maximumHeight: 220
        Layout.preferredHeight: Math.min(220, ledgerText.implicitHeight + 4)
        TextEdit {
            id: ledgerText
            objectName: "securityLedgerText"
            readOnly: true
            selectByMouse: true
            font.family: "monospace"
            font.pixelSize: 11
            color: palette.text
            text: settings.ledgerText
        }
    }

    // 18: what the local automation interface may do.
    Rectangle { Layout.fillWidth: true; height: 1; color: palette.text; opacity: 0.35; Layout.topMargin: 6 }
    Heading { text: "Local automation (HTTP API / MCP)" }
    FlagSwitch { flagName: "automationRead"; text: "Allow automation to read mail (list/search/message bodies)" }
    FlagSwitch { flagName: "automationMoveDelete"; text: "Allow automation to move or delete messages" }
    FlagSwitch { flagName: "automationConfirmDestructive"; text: "Require confirm=1 on delete/move HTTP requests" }
    Note { text: "When confirmation is on, deleting or moving through automation must be confirmed. Without the confirmation the request is refused with a plain description of what it would do, so a script can ask you first." }
    FlagSwitch { flagName: "automationSend"; text: "Allow automation to send mail and meeting replies (POST /v1/send, /v1/meeting_reply)" }
    FlagSwitch { flagName: "automationConfirmSend"; text: "Require confirm=1 on send / meeting_reply HTTP requests" }
    Note { text: "When send confirmation is on, sending mail or meeting replies through automation must be confirmed in the same way." }

    // 19: attachment overrides.
    Note { text: "Attachment open overrides (comma-separated extensions without dots; allows in-app open despite the block list)"; font.pixelSize: 12 }
    TextField {
        id: overridesField
        objectName: "securityAttachmentOverrides"
        Layout.fillWidth: true
        placeholderText: "e.g. pdf, txt"
        Binding on text { value: pane.rev >= 0 && settings.attachmentOverridesText; when: !overridesField.activeFocus }
        onTextEdited: settings.setAttachmentOverridesText(text)
    }

    // 20: preset files.
    RowLayout {
        spacing: 12
        Button {
            objectName: "securityExportPreset"
            text: "Export security preset\u2026"
            onClicked: if (settings.prepareExport()) exportFileDialog.openSuggesting("TovrinMail-security-preset.json")
        }
        Button {
            objectName: "securityImportPreset"
            text: "Import security preset\u2026"
            onClicked: importFileDialog.open()
        }
    }
    Note { text: "JSON preset includes remote HTML + phishing scan options, toggles, MCP scopes, attachment overrides, domain-trust and trusted-sender lists unless you choose redaction in the save dialog (export always includes those lists here)." }

    FileDialog {
        id: exportFileDialog
        objectName: "securityExportDialog"
        title: "Export security preset"
        fileMode: FileDialog.SaveFile
        defaultSuffix: "json"
        nameFilters: ["JSON files (*.json)"]
        currentFolder: AppContext.homeFolder()
        onAccepted: settings.writeExport(selectedFile)
        // Qt Quick's own save dialog refuses a file that does not exist yet as its selection, so
        // the suggested name goes into its name field.
        function openSuggesting(name) {
            open()
            const field = pane.findNamed(pane.Overlay.overlay, "fileNameTextField")
            if (!field) return
            field.text = name
            field.editingFinished()
        }
    }
    FileDialog {
        id: importFileDialog
        title: "Import security preset"
        fileMode: FileDialog.OpenFile
        nameFilters: ["JSON files (*.json)"]
        currentFolder: AppContext.homeFolder()
        onAccepted: settings.readImport(selectedFile)
    }
    // Nothing is written until the user has seen every change and accepted them.
    Dialog {
        id: importDialog
        objectName: "securityImportDialog"
        title: "Import security preset?"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(620, pane.width)
        closePolicy: Popup.CloseOnEscape
        // Closed any way but "Import": nothing is written.
        onClosed: settings.cancelImport()
        ColumnLayout {
            anchors.fill: parent
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: settings.importChanges.length === 0 ? "This preset changes no setting."
                                                           : "Importing this preset changes these settings:"
            }
            Repeater {
                model: settings.importChanges
                Label {
                    textFormat: Text.PlainText
                    required property var modelData
                    objectName: "securityImportChange"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: modelData.label + ": " + modelData.before + " \u2192 " + modelData.after
                          + (modelData.weakens ? "  (less protection)" : "")
                    color: modelData.weakens ? AlertColour.on(palette) : palette.text
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    objectName: "securityImportCancel"
                    text: "Cancel"
                    onClicked: importDialog.close()
                }
                Button {
                    objectName: "securityImportConfirm"
                    text: "Import"
                    onClicked: { settings.confirmImport(); importDialog.close() }
                }
            }
        }
    }

    // The not-phishing list follows the pane: read when it comes on screen.
    Component.onCompleted: settings.refreshNotPhishingRules()
}
