// The "Rules" group: an account picker; for accounts whose server keeps no rules (IMAP) a link
// to the account's local rules, which are listed, switched, edited, added and deleted here and
// stored at once. Server-side rules of other accounts are not offered by this version.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Settings

ColumnLayout {
    id: pane
    objectName: "rulesPane"
    spacing: 8
    property bool showingLocalRules: false
    LocalRules { id: rules; model: AppContext.model }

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
    Label {
        visible: !pane.showingLocalRules && rules.accountFound && !rules.offersLocalRules
        text: "Rules for this kind of account are not available in this version."
        color: palette.placeholderText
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
                    palette.buttonText: "#c0392b"
                    onClicked: rules.remove(modelData.id)
                }
            }
        }
        Button {
            objectName: "addLocalRule"
            text: "Add rule\u2026"
            icon.name: "list-add"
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
            fieldPicker.currentIndex = rules.fieldChoices.indexOf(rule.field)
            matchPicker.currentIndex = rules.matchChoices.indexOf(rule.match)
            valueField.text = rule.value
            actionPicker.currentIndex = rules.actionChoices.indexOf(rule.action)
            folderField.text = rule.targetFolder
            open()
        }
        contentItem: ColumnLayout {
            spacing: 8
            TextField { id: nameField; objectName: "ruleNameField"; placeholderText: "Name"; Layout.fillWidth: true }
            RowLayout {
                ComboBox { id: fieldPicker; objectName: "ruleFieldPicker"; model: rules.fieldChoices }
                ComboBox { id: matchPicker; objectName: "ruleMatchPicker"; model: rules.matchChoices }
            }
            TextField { id: valueField; objectName: "ruleValueField"; placeholderText: "Value"; Layout.fillWidth: true }
            ComboBox { id: actionPicker; objectName: "ruleActionPicker"; model: rules.actionChoices }
            TextField {
                id: folderField
                objectName: "ruleFolderField"
                visible: actionPicker.currentIndex === 0
                placeholderText: "Target folder"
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
