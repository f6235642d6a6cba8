// What mail sync is doing: its activity rows, running ones first; without rows the title-bar
// activity line with a spinner while work runs, else "Nothing syncing"; under them the queued
// changes that wait on a server.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Mail

ColumnLayout {
    objectName: "syncActivityPanel"
    spacing: 0
    implicitWidth: 420
    readonly property string message: AppContext.model.activity.mailTitleBarActivityMessage
    Label {
        text: "Mail sync"
        font.bold: true
        leftPadding: 14
        rightPadding: 14
        topPadding: 12
        bottomPadding: 8
    }
    // The rows: running ones under "In progress", ended ones (kept a few seconds) below.
    ScrollView {
        objectName: "syncActivityRows"
        visible: MailView.runningSyncActivities + MailView.endedSyncActivities > 0
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(340, rowsColumn.implicitHeight)
        ColumnLayout {
            id: rowsColumn
            width: 420
            spacing: 0
            Repeater {
                model: [{ title: "In progress", running: true }, { title: "Recently finished", running: false }]
                ColumnLayout {
                    id: section
                    required property var modelData
                    visible: modelData.running ? MailView.runningSyncActivities > 0 : MailView.endedSyncActivities > 0
                    spacing: 0
                    Layout.fillWidth: true
                    Label {
                        textFormat: Text.PlainText
                        objectName: "syncSection:" + section.modelData.title
                        text: section.modelData.title.toUpperCase()
                        font.pixelSize: 11
                        font.bold: true
                        color: palette.placeholderText
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 8
                        bottomPadding: 4
                    }
                    Repeater {
                        model: section.modelData.running ? MailView.runningSyncActivityRows : MailView.endedSyncActivityRows
                        RowLayout {
                            id: activityRow
                            required property string accountName
                            required property string title
                            required property var subtitle
                            required property var detail
                            required property string elapsed
                            required property var progress
                            required property string state
                            objectName: "syncRow:" + accountName + ":" + title
                            spacing: 10
                            Layout.fillWidth: true
                            Layout.margins: 8
                            Layout.leftMargin: 14
                            Layout.rightMargin: 14
                            Item {
                                Layout.preferredWidth: 18
                                Layout.preferredHeight: 18
                                Layout.alignment: Qt.AlignTop
                                BusyMark { anchors.centerIn: parent; visible: activityRow.state === "active" }
                                IconImage {
                                    anchors.centerIn: parent
                                    visible: activityRow.state !== "active"
                                    name: activityRow.state === "failed" ? "dialog-warning" : "object-select"
                                    source: activityRow.state === "failed" ? "qrc:/TovrinMail/Shell/icons/dialog-warning.svg"
                                                                           : "qrc:/TovrinMail/Shell/icons/object-select.svg"
                                    sourceSize: Qt.size(14, 14)
                                    color: activityRow.state === "failed" ? "#e67e22" : "#2e9d4e"
                                }
                            }
                            ColumnLayout {
                                spacing: 4
                                Layout.fillWidth: true
                                RowLayout {
                                    Layout.fillWidth: true
                                    Label { text: activityRow.accountName; textFormat: Text.PlainText; font.bold: true; elide: Text.ElideRight; Layout.fillWidth: true }
                                    Label { textFormat: Text.PlainText; text: activityRow.elapsed; font.pixelSize: 10; color: palette.placeholderText }
                                }
                                Label { textFormat: Text.PlainText; text: activityRow.title; font.pixelSize: 11; color: palette.placeholderText }
                                Label {
                                    visible: activityRow.subtitle !== undefined && activityRow.subtitle !== null
                                    text: visible ? activityRow.subtitle : ""
                                    textFormat: Text.PlainText
                                    font.pixelSize: 11
                                    color: palette.placeholderText
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                Label {
                                    visible: activityRow.detail !== undefined && activityRow.detail !== null && activityRow.detail !== ""
                                    text: visible ? activityRow.detail : ""
                                    textFormat: Text.PlainText
                                    font.pixelSize: 10
                                    color: palette.placeholderText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                // Only a known share: an indeterminate bar animates for as long as
                                // the work runs (the row's mark already says it is running).
                                ProgressBar {
                                    visible: activityRow.progress !== undefined && activityRow.progress !== null
                                    value: visible ? activityRow.progress : 0
                                    Layout.fillWidth: true
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    ColumnLayout {
        visible: parent.message !== "" && MailView.runningSyncActivities + MailView.endedSyncActivities === 0
        Layout.fillWidth: true
        Layout.minimumHeight: 120
        Layout.margins: 14
        spacing: 10
        BusyMark { size: 22; Layout.alignment: Qt.AlignHCenter }
        Label { textFormat: Text.PlainText; text: parent.parent.message; font.bold: true; Layout.alignment: Qt.AlignHCenter }
        Label {
            text: "Detailed progress will appear shortly."
            font.pixelSize: 11
            color: palette.placeholderText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    ColumnLayout {
        objectName: "nothingSyncing"
        visible: parent.message === "" && MailView.runningSyncActivities + MailView.endedSyncActivities === 0
        Layout.fillWidth: true
        Layout.minimumHeight: 120
        spacing: 6
        Label { text: "Nothing syncing"; font.bold: true; Layout.alignment: Qt.AlignHCenter }
        Label { text: "No mail sync operations are running."; color: palette.placeholderText; Layout.alignment: Qt.AlignHCenter }
    }
    // Queued changes that wait on a server, for as long as they wait (the folders' rows say why).
    RowLayout {
        objectName: "changeWaitNote"
        visible: AppContext.model.activity.mailChangeWaitMessage !== ""
        Layout.fillWidth: true
        Layout.margins: 14
        spacing: 10
        IconImage {
            name: "dialog-warning"
            source: "qrc:/TovrinMail/Shell/icons/dialog-warning.svg"
            sourceSize: Qt.size(14, 14)
            color: "#e67e22"
        }
        Label {
            textFormat: Text.PlainText
            text: AppContext.model.activity.mailChangeWaitMessage
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
