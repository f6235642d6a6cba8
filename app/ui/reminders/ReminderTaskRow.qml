// One task: its title (struck through when done), its due date, Done while open, a border in its
// account's colour and the context menu of single-task actions. Clicks select through the screen.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Reminders

Rectangle {
    id: row
    required property string taskKey
    required property string title
    required property string dueText
    required property bool completed
    required property color borderColor
    required property bool selected
    signal deleteRequested()

    objectName: "reminderRow:" + title
    implicitHeight: content.implicitHeight + 2
    radius: 6
    color: selected ? palette.highlight : palette.base
    border.width: 1
    border.color: borderColor

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) rowMenu.popup()
            else RemindersScreen.selectRow(row.taskKey, mouse.modifiers)
        }
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        anchors.topMargin: 1
        anchors.bottomMargin: 1
        spacing: 10
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                textFormat: Text.PlainText
                objectName: "reminderTitle"
                text: row.title
                font.pixelSize: 13
                font.strikeout: row.completed
                color: row.selected ? palette.highlightedText : palette.text
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                textFormat: Text.PlainText
                objectName: "reminderDue"
                visible: row.dueText.length > 0
                text: row.dueText
                font.pixelSize: 10
                color: palette.placeholderText
            }
        }
        Button {
            objectName: "reminderDone"
            visible: !row.completed
            text: "Done"
            flat: false
            font.pixelSize: 11
            onClicked: RemindersScreen.complete(row.taskKey)
            Layout.leftMargin: 8
        }
    }

    Menu {
        id: rowMenu
        objectName: "reminderRowMenu"
        MenuItem { text: "Edit…"; onTriggered: RemindersScreen.presentEditReminderEditor(row.taskKey) }
        MenuItem { text: "Duplicate"; onTriggered: RemindersScreen.duplicate(row.taskKey) }
        MenuItem {
            text: "Mark Done"
            visible: !row.completed
            height: visible ? implicitHeight : 0
            onTriggered: RemindersScreen.complete(row.taskKey)
        }
        MenuItem {
            text: "Mark Incomplete"
            visible: row.completed
            height: visible ? implicitHeight : 0
            onTriggered: RemindersScreen.reopen(row.taskKey)
        }
        MenuSeparator {}
        MenuItem { text: "Refresh from server"; onTriggered: RemindersScreen.refreshFromServer() }
        MenuSeparator {}
        MenuItem { text: "Delete…"; onTriggered: row.deleteRequested() }
    }
}
