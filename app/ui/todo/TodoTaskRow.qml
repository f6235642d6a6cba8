// One open task of the to-do bar: its title and due text (a click selects, a second click edits),
// the done button, and its menu. Highlighted rows take their account's colour.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: row
    required property var task
    required property var bar
    objectName: "todoTask:" + task.title
    implicitHeight: content.implicitHeight + 10
    radius: 6
    color: task.highlighted ? Qt.rgba(task.color.r, task.color.g, task.color.b, 0.18)
                            : Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.05)
    border.width: task.highlighted ? 2 : 0
    border.color: Qt.rgba(task.color.r, task.color.g, task.color.b, 0.9)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 4
        anchors.topMargin: 5
        anchors.bottomMargin: 5
        spacing: 4
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                textFormat: Text.PlainText
                text: row.task.title
                font.pixelSize: 11
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                textFormat: Text.PlainText
                visible: row.task.dueText.length > 0
                text: row.task.dueText
                font.pixelSize: 10
                color: palette.placeholderText
            }
            TapHandler {
                acceptedButtons: Qt.LeftButton
                onTapped: (point, button) => row.bar.clickTask(row.task.key, point.modifiers)
            }
        }
        ToolButton {
            objectName: "todoTaskDone"
            text: "Mark done"
            display: AbstractButton.IconOnly
            icon.name: "object-select"
            icon.source: "qrc:/TovrinMail/Shell/icons/object-select.svg"
            icon.color: palette.buttonText
            ToolTip.text: "Mark done"
            ToolTip.visible: hovered
            onClicked: row.bar.completeTask(row.task.key)
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: taskMenu.popup()
    }
    Menu {
        id: taskMenu
        MenuItem { text: "Edit…"; onTriggered: row.bar.editTask(row.task.key) }
        MenuItem { text: "Mark Done"; onTriggered: row.bar.completeTask(row.task.key) }
        MenuSeparator {}
        MenuItem { text: "Delete…"; onTriggered: row.bar.deleteTask(row.task.key) }
    }
}
