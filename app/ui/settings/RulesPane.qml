// The "Rules" group: an account picker; for accounts whose server keeps no rules (IMAP) a link
// to the account's local rules, which are listed, switched, edited, added and deleted here and
// stored at once; for the others the rules their server keeps, changed on the server.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Settings

ColumnLayout {
    id: pane
    objectName: "rulesPane"
    spacing: 8
    property bool showingLocalRules: false
    LocalRules { id: rules; model: AppContext.model }

    // Where a server rule dragged by `shift` points lands: after every other row whose middle
    // lies above its own.
    function serverDropIndex(from, shift) {
        const moved = serverRows.itemAt(from)
        if (!moved) return from
        const middle = moved.y + moved.height / 2 + shift
        let to = 0
        for (let k = 0; k < serverRows.count; ++k) {
            const row = serverRows.itemAt(k)
            if (k !== from && row && row.y + row.height / 2 < middle) ++to
        }
        return to
    }
    // On coming on screen the first account is picked when none is; the rules are listed either way.
    Component.onCompleted: {
        if (rules.accountId === "" && rules.accountChoices.length > 0) rules.accountId = rules.accountChoices[0].id
        server.refresh()
    }

    // A spinner and what is awaited, while the rule form cannot be shown yet.
    component LoadingView: ColumnLayout {
        property alias message: loadingText.text
        spacing: 16
        BusyMark { size: 24; Layout.alignment: Qt.AlignHCenter }
        Label {
            id: loadingText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: palette.placeholderText
            Layout.maximumWidth: 320
            Layout.alignment: Qt.AlignHCenter
        }
    }

    component Note: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
    }

    RowLayout {
        visible: !pane.showingLocalRules
        Label { text: "Account" }
        ComboBox {
            objectName: "rulesAccountPicker"
            readonly property var ids: [""].concat(rules.accountChoices.map(a => a.id))
            model: ["Select account\u2026"].concat(rules.accountChoices.map(a => a.email))
            currentIndex: Math.max(0, ids.indexOf(rules.accountId))
            onActivated: index => rules.accountId = ids[index]
            implicitWidth: 280
        }
    }
    Label {
        visible: !pane.showingLocalRules && !rules.accountFound
        text: "Select an account to view rules."
        color: palette.placeholderText
    }
    ColumnLayout {
        visible: !pane.showingLocalRules && rules.offersLocalRules
        Layout.fillWidth: true
        Label { text: "Local rules (fallback)"; font.bold: true }
        Note { text: "IMAP accounts do not expose server-side rules yet. Local rules run after Tovrin Mail syncs." }
        Button {
            objectName: "configureLocalRules"
            text: "Configure local rules\u2026"
            onClicked: { rules.load(); pane.showingLocalRules = true }
        }
    }
    ServerRulesPane { id: server; model: AppContext.model; accountId: rules.accountId }

    // The rules the account's server keeps.
    ColumnLayout {
        objectName: "serverRulesSection"
        visible: !pane.showingLocalRules && rules.accountFound && server.showsServerRules
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "serverRulesRefresh"
                text: "Refresh from server"
                icon.name: "view-refresh"
                icon.source: "qrc:/TovrinMail/Shell/icons/view-refresh.svg"
                icon.color: palette.buttonText
                enabled: !server.loading
                onClicked: server.refresh()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "serverRulesAdd"
                text: "Add rule\u2026"
                icon.name: "list-add"
                icon.source: "qrc:/TovrinMail/Shell/icons/list-add.svg"
                icon.color: palette.buttonText
                enabled: !server.loading
                onClicked: serverEditor.openFor(server.newRuleForm())
            }
        }
        Label {
            objectName: "serverRulesError"
            visible: server.loadError !== ""
            text: server.loadError
            color: AlertColour.on(palette)
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            Layout.fillWidth: true
        }
        Button {
            objectName: "serverRulesConsent"
            visible: server.offersConsent
            enabled: !server.consentInFlight && !server.loading
            text: "Grant Rules Permission\u2026"
            onClicked: server.requestConsent()
        }
        Label {
            objectName: "noServerRules"
            visible: server.loadError === "" && server.rows.length === 0 && !server.loading
            text: "No rules."
            color: palette.placeholderText
        }
        Label { text: "Server rules"; font.bold: true }
        Repeater {
            id: serverRows
            model: server.rows
            RowLayout {
                id: ruleRow
                required property var modelData
                required property int index
                objectName: "serverRule:" + modelData.id
                Layout.fillWidth: true
                // Dragged up or down, the row follows the pointer; dropped, it takes the place its
                // middle reached (the buttons stay for the keyboard).
                property real dragShift: 0
                z: rowDrag.active ? 2 : 0
                transform: Translate { y: ruleRow.dragShift }
                DragHandler {
                    id: rowDrag
                    objectName: "serverRuleDrag"
                    target: null
                    xAxis.enabled: false
                    onTranslationChanged: ruleRow.dragShift = translation.y
                    onActiveChanged: if (!active) {
                        const to = pane.serverDropIndex(ruleRow.index, ruleRow.dragShift)
                        ruleRow.dragShift = 0
                        if (to !== ruleRow.index) server.moveRule(ruleRow.index, to)
                    }
                }
                IconImage {
                    objectName: "serverRuleGrip"
                    name: "drag-handle"
                    source: "qrc:/TovrinMail/Shell/icons/drag-handle.svg"
                    sourceSize: Qt.size(14, 14)
                    color: palette.placeholderText
                    HoverHandler { cursorShape: rowDrag.active ? Qt.ClosedHandCursor : Qt.OpenHandCursor }
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Label { text: modelData.name; textFormat: Text.PlainText }
                    Label {
                        objectName: "serverRuleSummary"
                        text: modelData.summary
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: palette.placeholderText
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                Switch {
                    objectName: "serverRuleEnabled"
                    visible: server.capabilities.enabledToggle
                    checked: modelData.enabled
                    onToggled: server.setRuleEnabled(modelData.id, checked)
                }
                Button { objectName: "serverRuleUp"; text: "Move up"; display: AbstractButton.IconOnly; icon.name: "go-up"; icon.source: "qrc:/TovrinMail/Shell/icons/go-up.svg"; icon.color: palette.buttonText; ToolTip.text: text; ToolTip.visible: hovered; flat: true; enabled: index > 0; onClicked: server.moveRule(index, index - 1) }
                Button {
                    objectName: "serverRuleDown"
                    text: "Move down"
                    display: AbstractButton.IconOnly
                    icon.name: "go-down"
                    icon.source: "qrc:/TovrinMail/Shell/icons/go-down.svg"
                    icon.color: palette.buttonText
                    ToolTip.text: text
                    ToolTip.visible: hovered
                    flat: true
                    enabled: index < server.rows.length - 1
                    onClicked: server.moveRule(index, index + 1)
                }
                Button {
                    objectName: "serverRuleEdit"
                    text: "Edit"
                    enabled: !modelData.readOnly
                    onClicked: serverEditor.openFor(server.editRuleForm(modelData.id))
                }
                Button {
                    objectName: "serverRuleDelete"
                    text: "Delete"
                    display: AbstractButton.IconOnly
                    icon.name: "user-trash"
                    icon.source: "qrc:/TovrinMail/Shell/icons/edit-delete.svg"
                    icon.color: AlertColour.on(parent.palette)
                    ToolTip.text: text
                    ToolTip.visible: hovered
                    flat: true
                    enabled: !modelData.readOnly
                    onClicked: server.deleteRule(modelData.id)
                }
            }
        }
    }

    // The server rule form: "Save" hands it to the server and the sheet stays until that ends.
    Dialog {
        id: serverEditor
        objectName: "serverRuleEditor"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 520
        height: Math.max(360, implicitHeight)
        closePolicy: Popup.CloseOnEscape
        property var form: ({})
        property bool saving: false
        // The account went away, or its folders are still being fetched.
        readonly property bool waiting: !rules.accountFound || server.editorLoading
        title: form.isNew ? "New rule" : "Edit rule"
        readonly property var caps: server.capabilities
        readonly property var targets: server.mailboxChoices
        function openFor(f) {
            form = f
            saving = false
            open()
        }
        function set(key, value) { const f = Object.assign({}, form); f[key] = value; form = f }
        function indexOfTarget(id) { return Math.max(0, targets.map(m => m.providerId).indexOf(id) + 1) }
        Connections {
            target: server
            function onSaved() { serverEditor.saving = false; serverEditor.close() }
            function onLabelCreated(providerId) { serverEditor.set("applyLabel", providerId); labelDialog.close() }
        }
        contentItem: ColumnLayout {
            LoadingView {
                objectName: "serverRuleEditorLoading"
                visible: serverEditor.waiting
                message: rules.accountFound ? server.editorLoadingMessage : "Preparing rule editor\u2026"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 32
            }
            ColumnLayout {
                objectName: "serverRuleForm"
                visible: !serverEditor.waiting
                spacing: 6
                TextField {
                    objectName: "serverRuleName"
                    placeholderText: "Name"
                    text: serverEditor.form.name || ""
                    onTextEdited: serverEditor.set("name", text)
                    Layout.fillWidth: true
                }
                Switch {
                    visible: serverEditor.caps.enabledToggle
                    text: "Enabled"
                    checked: !!serverEditor.form.enabled
                    onToggled: serverEditor.set("enabled", checked)
                }
                Label { text: "Conditions"; font.bold: true }
                Repeater {
                    model: [{ key: "from", label: "From contains" }, { key: "to", label: "To contains" },
                            { key: "subject", label: "Subject contains" }]
                    TextField {
                        required property var modelData
                        objectName: "serverRuleCondition:" + modelData.key
                        placeholderText: modelData.label
                        text: serverEditor.form[modelData.key] || ""
                        onTextEdited: serverEditor.set(modelData.key, text)
                        Layout.fillWidth: true
                    }
                }
                Label { text: "Actions"; font.bold: true }
                RowLayout {
                    visible: serverEditor.caps.move
                    Switch {
                        objectName: "serverRuleMove"
                        text: "Move to mailbox"
                        checked: !!serverEditor.form.move
                        onToggled: serverEditor.set("move", checked)
                    }
                    ComboBox {
                        objectName: "serverRuleMoveTarget"
                        visible: !!serverEditor.form.move
                        implicitWidth: 220
                        model: ["Select mailbox\u2026"].concat(serverEditor.targets.map(m => m.name))
                        currentIndex: serverEditor.indexOfTarget(serverEditor.form.moveTarget)
                        onActivated: i => serverEditor.set("moveTarget", i > 0 ? serverEditor.targets[i - 1].providerId : "")
                    }
                }
                ColumnLayout {
                    visible: serverEditor.caps.labels
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "Labels"; font.bold: true }
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "serverRuleNewLabel"
                            text: "New label\u2026"
                            onClicked: labelDialog.openFresh()
                        }
                    }
                    Repeater {
                        model: [{ key: "applyLabel", label: "Apply label" }, { key: "removeLabel", label: "Remove label" }]
                        RowLayout {
                            required property var modelData
                            Label { textFormat: Text.PlainText; text: modelData.label }
                            ComboBox {
                                objectName: "serverRuleLabel:" + modelData.key
                                implicitWidth: 220
                                model: ["None"].concat(serverEditor.targets.map(m => m.name))
                                currentIndex: serverEditor.indexOfTarget(serverEditor.form[modelData.key])
                                onActivated: i => serverEditor.set(modelData.key, i > 0 ? serverEditor.targets[i - 1].providerId : "")
                            }
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        color: palette.placeholderText
                        text: "Gmail filters primarily act by adding/removing labels. \u201CApply label\u201D can be used like a folder, and \u201CRemove label\u201D can be used to archive (remove Inbox) or clear a label."
                    }
                }
                Repeater {
                    model: [{ key: "delete", label: "Delete", cap: "delete" }, { key: "markRead", label: "Mark as read", cap: "markRead" },
                            { key: "star", label: "Star", cap: "star" }, { key: "stop", label: "Stop processing more rules", cap: "stop" }]
                    Switch {
                        required property var modelData
                        objectName: "serverRuleAction:" + modelData.key
                        visible: !!serverEditor.caps[modelData.cap]
                        text: modelData.label
                        checked: !!serverEditor.form[modelData.key]
                        onToggled: serverEditor.set(modelData.key, checked)
                    }
                }
                RowLayout {
                    visible: serverEditor.caps.forward
                    Switch {
                        text: "Forward"
                        checked: !!serverEditor.form.forward
                        onToggled: serverEditor.set("forward", checked)
                    }
                    TextField {
                        visible: !!serverEditor.form.forward
                        placeholderText: "Forward to"
                        text: serverEditor.form.forwardTo || ""
                        onTextEdited: serverEditor.set("forwardTo", text)
                        Layout.fillWidth: true
                    }
                }
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "serverRuleCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "serverRuleSave"
                text: "Save"
                enabled: !serverEditor.saving && !serverEditor.waiting
                onClicked: { serverEditor.saving = true; server.saveForm(serverEditor.form) }
            }
        }
    }

    // A new Gmail label, made on the server and then picked under "Apply label".
    Dialog {
        id: labelDialog
        objectName: "serverRuleLabelDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 380
        title: "New label"
        closePolicy: Popup.CloseOnEscape
        function openFresh() {
            server.labelError = ""
            labelName.text = ""
            open()
        }
        contentItem: ColumnLayout {
            spacing: 6
            Label { text: "New Gmail label"; font.bold: true }
            TextField {
                id: labelName
                objectName: "serverRuleLabelName"
                placeholderText: "Label name"
                Layout.fillWidth: true
            }
            Label {
                objectName: "serverRuleLabelError"
                visible: server.labelError !== ""
                text: server.labelError
                textFormat: Text.PlainText
                color: AlertColour.on(palette)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        footer: DialogButtonBox {
            Button { objectName: "serverRuleLabelCancel"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                objectName: "serverRuleLabelCreate"
                text: "Create"
                onClicked: server.createLabel(labelName.text)
            }
        }
    }

    // The local rules page.
    ColumnLayout {
        objectName: "localRulesPage"
        visible: pane.showingLocalRules
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            Button { objectName: "localRulesBack"; text: "\u2039 Rules"; flat: true; onClicked: pane.showingLocalRules = false }
            Label { text: "Local rules"; font.bold: true }
        }
        Label {
            objectName: "noLocalRules"
            visible: rules.rows.length === 0
            text: "No local rules."
            color: palette.placeholderText
        }
        Repeater {
            model: rules.rows
            RowLayout {
                required property var modelData
                objectName: "localRule:" + modelData.id
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 2
                    Label { text: modelData.name; textFormat: Text.PlainText }
                    Label {
                        objectName: "ruleSummary"
                        text: modelData.summary
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: palette.placeholderText
                    }
                }
                Item { Layout.fillWidth: true }
                Switch {
                    objectName: "ruleEnabled"
                    checked: modelData.enabled
                    onToggled: rules.setEnabled(modelData.id, checked)
                }
                Button { objectName: "ruleEdit"; text: "Edit"; onClicked: editor.openFor(rules.rule(modelData.id)) }
                Button {
                    objectName: "ruleDelete"
                    text: "Delete"
                    flat: true
                    palette.buttonText: AlertColour.on(parent.palette)
                    onClicked: rules.remove(modelData.id)
                }
            }
        }
        Button {
            objectName: "addLocalRule"
            text: "Add rule\u2026"
            icon.name: "list-add"
            icon.source: "qrc:/TovrinMail/Shell/icons/list-add.svg"
            icon.color: palette.buttonText
            onClicked: editor.openFor(rules.newRule())
        }
        Note {
            visible: rules.unreadableRules > 0
            text: "Some stored rules could not be read. They are kept as they were and are not applied."
        }
        Note { text: "Local rules apply to new messages during sync." }
    }

    // The rule editor: edits a copy; "Save" hands it back, "Cancel" drops it.
    Dialog {
        id: editor
        objectName: "localRuleEditor"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 460
        title: "Rule"
        closePolicy: Popup.CloseOnEscape
        property var draft: ({})
        function openFor(rule) {
            draft = rule
            nameField.text = rule.name
            enabledSwitch.checked = rule.isEnabled
            fieldPicker.currentIndex = rules.fieldChoices.indexOf(rule.field)
            matchPicker.currentIndex = rules.matchChoices.indexOf(rule.match)
            valueField.text = rule.value
            actionPicker.currentIndex = rules.actionChoices.indexOf(rule.action)
            folderField.text = rule.targetFolder
            open()
        }
        contentItem: GridLayout {
            columns: 2
            columnSpacing: 12
            rowSpacing: 8
            Label { objectName: "ruleSection:Rule"; text: "Rule"; font.bold: true; Layout.columnSpan: 2 }
            Label { text: "Name" }
            TextField { id: nameField; objectName: "ruleNameField"; placeholderText: "Name"; Layout.fillWidth: true }
            Label { text: "Enabled" }
            Switch { id: enabledSwitch; objectName: "ruleEnabledSwitch"; Accessible.name: "Enabled" }
            Label { objectName: "ruleSection:Condition"; text: "Condition"; font.bold: true; Layout.columnSpan: 2; Layout.topMargin: 6 }
            Label { text: "Field" }
            ComboBox { id: fieldPicker; objectName: "ruleFieldPicker"; model: rules.fieldChoices }
            Label { text: "Match" }
            ComboBox { id: matchPicker; objectName: "ruleMatchPicker"; model: rules.matchChoices }
            Label { text: "Value" }
            TextField { id: valueField; objectName: "ruleValueField"; placeholderText: "Value"; Layout.fillWidth: true }
            Label { objectName: "ruleSection:Action"; text: "Action"; font.bold: true; Layout.columnSpan: 2; Layout.topMargin: 6 }
            Label { text: "Action" }
            ComboBox { id: actionPicker; objectName: "ruleActionPicker"; model: rules.actionChoices }
            // Hidden for the other actions; a folder typed before stays in the rule.
            Label { visible: folderField.visible; text: "Folder" }
            TextField {
                id: folderField
                objectName: "ruleFolderField"
                visible: actionPicker.currentIndex === 0
                placeholderText: "Target folder name"
                Layout.fillWidth: true
            }
        }
        footer: DialogButtonBox {
            Button { objectName: "ruleCancel"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                objectName: "ruleSave"
                text: "Save"
                enabled: rules.canSave(nameField.text, valueField.text)
                onClicked: {
                    const saved = Object.assign({}, editor.draft)
                    saved.name = nameField.text
                    saved.isEnabled = enabledSwitch.checked
                    saved.field = rules.fieldChoices[fieldPicker.currentIndex]
                    saved.match = rules.matchChoices[matchPicker.currentIndex]
                    saved.value = valueField.text
                    saved.action = rules.actionChoices[actionPicker.currentIndex]
                    saved.targetFolder = folderField.text
                    rules.save(saved)
                    editor.close()
                }
            }
        }
    }
}
