// The due task reminder across the top of the main column: the shown task, a menu of the queued
// ones, snooze and dismiss. Takes no room while nothing is due or strips are turned off.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Reminders

Item {
    id: strip
    objectName: "taskReminderStrip"
    readonly property bool shown: overlay.showsBanner && overlay.hasShownTask
    implicitHeight: shown ? content.implicitHeight + 30 : 0
    visible: shown

    TaskReminderOverlay { id: overlay }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(0, 0.48, 1, 0.35) }
            GradientStop { position: 1; color: Qt.rgba(0, 0.8, 0.9, 0.2) }
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 2; color: Qt.rgba(0, 0.48, 1, 0.45) }
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 14
        anchors.bottomMargin: 10
        spacing: 12
        Label { text: "\u2611"; font.pixelSize: 22; color: "#1f6feb" }
        ColumnLayout {
            spacing: 2
            Label { text: "Reminder"; font.pixelSize: 11; font.bold: true; color: palette.placeholderText }
            Label {
                objectName: "taskReminderTitle"
                text: overlay.shownTitle
                font.bold: true
                maximumLineCount: 2
                wrapMode: Text.Wrap
            }
            Label { objectName: "taskReminderSubtitle"; text: overlay.shownSubtitle; color: palette.placeholderText }
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        Button {
            objectName: "taskReminderMore"
            visible: overlay.othersCount >= 1
            flat: true
            text: "+" + overlay.othersCount + " more"
            font.bold: true
            onClicked: moreMenu.popup()
            Menu {
                id: moreMenu
                Repeater {
                    model: overlay.menuEntries
                    MenuItem {
                        required property var modelData
                        text: modelData.title
                        onTriggered: overlay.showTask(modelData.key)
                    }
                }
            }
        }
        Repeater {
            model: [{ label: "5m", minutes: 5 }, { label: "15m", minutes: 15 }, { label: "1h", minutes: 60 }]
            Button {
                required property var modelData
                objectName: "taskStripSnooze:" + modelData.label
                text: modelData.label
                highlighted: modelData.minutes !== 60
                font.pixelSize: 11
                onClicked: overlay.snooze(overlay.shownKey, modelData.minutes)
            }
        }
        Button {
            objectName: "taskStripDismiss"
            text: "Dismiss"
            font.pixelSize: 11
            onClicked: overlay.dismiss(overlay.shownKey)
        }
    }
    ToolButton {
        objectName: "taskStripClose"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 6
        anchors.rightMargin: 8
        text: "\u2715"
        ToolTip.text: "Close"
        onClicked: overlay.dismiss(overlay.shownKey)
    }
}
