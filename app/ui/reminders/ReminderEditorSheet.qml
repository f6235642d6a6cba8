// The reminder editor: account (a new reminder not narrowed to one account), title, notes, a due
// switch and its date and time. Filled each time it opens; Save closes it once the model saved, and
// a refusal stays in the sheet with what was typed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Reminders
import TovrinMail.Shell

Dialog {
    id: sheet
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: 460
    height: Math.max(320, implicitHeight)
    title: editor.navigationTitle
    closePolicy: Popup.CloseOnEscape
    onOpened: editor.load()
    onClosed: RemindersScreen.dismissReminderEditor()

    ReminderEditor { id: editor; objectName: "reminderEditor"; screen: RemindersScreen }

    readonly property string dueFormat: "yyyy-MM-dd HH:mm"

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        RowLayout {
            visible: editor.showAccountPicker
            Label { text: "Account"; Layout.preferredWidth: 70 }
            ComboBox {
                objectName: "reminderAccountPicker"
                model: editor.accountChoices
                textRole: "email"
                valueRole: "id"
                currentIndex: indexOfValue(editor.accountId)
                onActivated: editor.accountId = currentValue
                Layout.fillWidth: true
            }
        }
        RowLayout {
            Label { text: "Title"; Layout.preferredWidth: 70 }
            TextField {
                objectName: "reminderTitleField"
                text: editor.titleText
                onTextEdited: editor.titleText = text
                Layout.fillWidth: true
            }
        }
        RowLayout {
            Label { text: "Notes"; Layout.preferredWidth: 70; Layout.alignment: Qt.AlignTop }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: 4 * 18
                Layout.maximumHeight: 12 * 18
                TextArea {
                    objectName: "reminderNotesField"
                    text: editor.notesText
                    wrapMode: TextEdit.Wrap
                    // Drawn as a field, so the place to type can be seen.
                    background: Rectangle {
                        radius: 2
                        color: palette.base
                        border.color: parent.activeFocus ? palette.highlight : palette.mid
                    }
                    onTextChanged: if (text !== editor.notesText) editor.notesText = text
                }
            }
        }
        Switch {
            objectName: "reminderDueSwitch"
            text: "Due date"
            checked: editor.hasDue
            onToggled: editor.hasDue = checked
        }
        RowLayout {
            visible: editor.hasDue
            Label { text: "Due"; Layout.preferredWidth: 70 }
            TextField {
                objectName: "reminderDueField"
                text: Qt.formatDateTime(editor.dueDate, sheet.dueFormat)
                onEditingFinished: {
                    const parsed = Date.fromLocaleString(Qt.locale(), text, sheet.dueFormat)
                    if (!isNaN(parsed.getTime())) editor.dueDate = parsed
                    else text = Qt.formatDateTime(editor.dueDate, sheet.dueFormat)
                }
                Layout.fillWidth: true
            }
        }
        Label {
            objectName: "reminderSaveError"
            textFormat: Text.PlainText
            visible: text.length > 0
            text: editor.saveError
            color: AlertColour.on(palette)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "reminderEditorClose"
            text: "Close"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "reminderEditorSave"
            text: "Save"
            enabled: editor.canSave
            onClicked: editor.save()
        }
    }
}
