// The Settings section: a scrolling form of collapsible groups, all closed each time the section
// is shown. Leaving the section discards the view and its state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Settings

ScrollView {
    id: root
    objectName: "settingsRoot"
    contentWidth: availableWidth

    ColumnLayout {
        width: root.availableWidth
        spacing: 4
        Label {
            text: "Settings"
            font.bold: true
            font.pixelSize: 20
            Layout.margins: 16
        }
        // Alphabetical by title.
        Repeater {
            model: [{ title: "Accounts", source: "qrc:/TovrinMail/Accounts/AccountsSettingsGroup.qml" },
                    { title: "Appearance", source: "qrc:/TovrinMail/Settings/AppearancePane.qml" },
                    { title: "Automation (local MCP)", source: "qrc:/TovrinMail/Settings/AutomationPane.qml" },
                    { title: "Conversation cleanup", source: "qrc:/TovrinMail/Settings/CleanupPane.qml" },
                    { title: "Diagnostics", source: "qrc:/TovrinMail/Settings/DiagnosticsPane.qml" },
                    { title: "Email Signatures", source: "qrc:/TovrinMail/Settings/SignaturesPane.qml" },
                    { title: "Mail", source: "qrc:/TovrinMail/Settings/MailPane.qml" },
                    { title: "Reminders and sounds", source: "qrc:/TovrinMail/Settings/RemindersPane.qml" },
                    { title: "Rules", source: "qrc:/TovrinMail/Settings/RulesPane.qml" },
                    { title: "Security & privacy", source: "qrc:/TovrinMail/Settings/SecurityPane.qml" }]
            SettingsGroup {
                required property var modelData
                title: modelData.title
                source: modelData.source
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
            }
        }
    }
}
