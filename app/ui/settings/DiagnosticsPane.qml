// The "Diagnostics" group: the redacted report, the log level, error banners, context display,
// and the log viewer ("View logs" shows it in place of the group's controls).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Settings

ColumnLayout {
    id: pane
    objectName: "diagnosticsPane"
    spacing: 8
    property bool showingLogs: false
    readonly property var logging: AppContext.model.logging
    DiagnosticsPaneSettings { id: settings; model: AppContext.model }

    ColumnLayout {
        visible: !pane.showingLogs
        Layout.fillWidth: true
        Button {
            objectName: "diagnosticsExport"
            text: "Export diagnostics (redacted)\u2026"
            enabled: !settings.exporting
            onClicked: settings.exportDiagnostics()
        }
        RowLayout {
            Label { text: "Logging" }
            ComboBox {
                objectName: "logLevelPicker"
                implicitWidth: 260
                model: ["Errors only", "Warnings + errors", "Info + warnings + errors"]
                currentIndex: settings.levelIndex
                displayText: currentIndex < 0 ? "" : currentText
                onActivated: index => settings.setLevelIndex(index)
            }
        }
        Switch {
            objectName: "showErrorBannersSwitch"
            text: "Show error banners"
            checked: pane.logging.showErrorBanners
            onToggled: pane.logging.showErrorBanners = checked
        }
        Switch {
            objectName: "showContextJsonSwitch"
            text: "Show context JSON in log viewer"
            checked: pane.logging.logsShowContextJSON
            onToggled: pane.logging.logsShowContextJSON = checked
        }
        Button {
            objectName: "viewLogs"
            text: "View logs \u203A"
            flat: true
            onClicked: pane.showingLogs = true
        }
    }

    // The viewer is made anew each time it is opened and committed when it goes.
    Loader {
        objectName: "logsViewer"
        active: pane.showingLogs
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            id: viewer
            spacing: 8
            LogsViewModel { id: logs; model: AppContext.model }
            Component.onCompleted: logs.reload(true)

            RowLayout {
                Button { objectName: "logsBack"; text: "\u2039 Diagnostics"; flat: true; onClicked: { logs.commitRetention(); pane.showingLogs = false } }
                Label { text: "Logs"; font.bold: true }
            }
            ErrorBanner { Layout.fillWidth: true }

            Label { text: "Retention"; font.bold: true }
            RowLayout {
                Label { textFormat: Text.PlainText; objectName: "logsRetentionLabel"; text: logs.retentionLabel }
                SpinBox {
                    objectName: "logsRetentionStepper"
                    from: 1; to: 60
                    value: logs.retentionDays
                    onValueModified: logs.retentionDays = value
                    // Stored (and older entries purged) once the user is done stepping.
                    onActiveFocusChanged: if (!activeFocus) logs.commitRetention()
                    Keys.onReturnPressed: logs.commitRetention()
                    Keys.onEnterPressed: logs.commitRetention()
                }
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: palette.placeholderText
                text: "Logs are stored locally in Tovrin Mail\u2019s SQLite database and automatically purged beyond the retention window."
            }

            Label { text: "Logs"; font.bold: true }
            RowLayout {
                Layout.fillWidth: true
                Button { objectName: "logsRefresh"; text: "Refresh"; enabled: !logs.loading; onClicked: logs.reload(true) }
                Button { objectName: "logsCopyAll"; text: "Copy all"; enabled: !logs.loading; onClicked: logs.copyAll() }
                Item { Layout.fillWidth: true }
                BusyMark { visible: logs.loading; size: 20 }
                Label { textFormat: Text.PlainText; objectName: "logsShownCount"; visible: !logs.loading; text: logs.count + " shown"; color: palette.placeholderText }
            }
            Label {
                textFormat: Text.PlainText
                objectName: "logsCopyStatus"
                visible: logs.copyStatus !== ""
                text: logs.copyStatus
                font.pixelSize: 11
                color: palette.placeholderText
            }
            Button {
                objectName: "logsShowMore"
                visible: logs.canPageFurther
                text: "Show " + 200 + " more"
                onClicked: logs.pageFurther()
            }
            Button {
                objectName: "logsClear"
                text: "Clear logs"
                enabled: !logs.loading
                palette.buttonText: AlertColour.on(parent.palette)
                onClicked: clearConfirm.open()
            }

            Label { text: "Errors"; font.bold: true }
            RowLayout {
                Layout.fillWidth: true
                Button { objectName: "logsClearBanner"; text: "Clear banner + history"; onClicked: logs.clearErrorBannerAndHistory() }
                Item { Layout.fillWidth: true }
                Label { textFormat: Text.PlainText; objectName: "logsRecentCount"; text: pane.logging.recentErrors.length + " recent"; color: palette.placeholderText }
            }

            ListView {
                objectName: "logsList"
                Layout.fillWidth: true
                Layout.preferredHeight: 420
                clip: true
                spacing: 8
                topMargin: 6
                bottomMargin: 6
                model: logs
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                delegate: ColumnLayout {
                    required property string header
                    required property string message
                    required property string contextJSON
                    width: ListView.view.width - 16
                    spacing: 2
                    Label { textFormat: Text.PlainText; text: header; font.family: "monospace"; font.pixelSize: 11; color: palette.placeholderText }
                    TextEdit {
                        objectName: "logMessage"
                        Layout.fillWidth: true
                        text: message
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.family: "monospace"
                        color: palette.text
                    }
                    TextEdit {
                        objectName: "logContext"
                        visible: contextJSON !== ""
                        Layout.fillWidth: true
                        text: contextJSON
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.family: "monospace"
                        font.pixelSize: 10
                        color: palette.placeholderText
                    }
                    Rectangle { Layout.fillWidth: true; height: 1; color: palette.mid }
                }
            }

            Dialog {
                id: clearConfirm
                objectName: "logsClearConfirm"
                parent: Overlay.overlay
                anchors.centerIn: parent
                modal: true
                title: "Clear all logs?"
                closePolicy: Popup.CloseOnEscape
                Label {
                    text: "This removes every stored log entry from this device. Copy logs first if you need them."
                    wrapMode: Text.Wrap
                    width: 380
                }
                // Destructive: never the default button.
                footer: DialogButtonBox {
                    Button { objectName: "logsClearCancel"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
                    Button {
                        objectName: "logsClearConfirmButton"
                        text: "Clear logs"
                        DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                        onClicked: { clearConfirm.close(); logs.clearLogs() }
                    }
                }
            }
        }
    }
}
