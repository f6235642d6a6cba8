// The "Automation (local MCP)" group: the local HTTP interface's switch, port and bearer token.
// Every change goes through the automation service, then the fields show what is stored.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Settings

ColumnLayout {
    id: pane
    objectName: "automationPane"
    spacing: 8
    AutomationPaneSettings {
        id: settings
        model: AppContext.model
        onChanged: {
            enableSwitch.checked = settings.enabled
            portField.text = settings.portText
        }
    }

    component Note: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
    }
    Note {
        text: "Mail-related HTTP routes also honor Security & privacy › Local automation toggles (read, move/delete, send/meeting replies, and optional confirm=1)."
    }
    Switch {
        id: enableSwitch
        objectName: "automationSwitch"
        text: "Enable local HTTP API"
        checked: settings.enabled
        onToggled: settings.setEnabled(checked)
    }
    RowLayout {
        Layout.fillWidth: true
        Label { text: "Port" }
        TextField {
            id: portField
            objectName: "automationPortField"
            Layout.preferredWidth: 120
            text: settings.portText
            onTextEdited: settings.portText = text
            onAccepted: settings.applyPort()
        }
        Button {
            objectName: "automationApplyPort"
            text: "Apply port"
            onClicked: settings.applyPort()
        }
    }
    TextField {
        objectName: "automationTokenField"
        Layout.fillWidth: true
        placeholderText: "Bearer token (paste into MCP env)"
        echoMode: TextInput.Password
        readOnly: true
        text: settings.tokenDisplay
    }
    RowLayout {
        Button {
            objectName: "automationRegenerate"
            text: "Regenerate token"
            onClicked: settings.regenerateToken()
        }
        Button {
            objectName: "automationCopy"
            text: "Copy token"
            onClicked: settings.copyToken()
        }
    }
    TextEdit {
        objectName: "automationApiBase"
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
        text: settings.apiBaseLine
    }
    Note {
        text: "Configure your MCP client to run the Tovrin Mail MCP bridge. Tovrin Mail must be running; the MCP tool reads the token and port from these settings and proxies tool calls to the local HTTP API."
    }
}
