// The "Mail" group: whether bulk actions on unified folders ask first and whether HTML mail is
// fitted to the preview pane, both kept in the shared preferences at once.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Settings

ColumnLayout {
    id: pane
    objectName: "mailPane"
    spacing: 8
    MailPaneSettings { id: settings; model: AppContext.model }

    component Note: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
        textFormat: Text.StyledText
    }
    Switch {
        objectName: "confirmBulkSwitch"
        text: "Ask before bulk actions on unified folders"
        checked: settings.confirmUnifiedFolderBulkActions
        onToggled: settings.confirmUnifiedFolderBulkActions = checked
    }
    Note {
        text: "When enabled, <b>Mark all as read</b> and <b>Empty folder</b> on unified Inbox, Sent, Trash, and other consolidated rows show a warning that the action applies to every account included in unified mail. You can still skip future warnings from that dialog."
    }
    Switch {
        objectName: "fitHtmlSwitch"
        text: "Fit HTML emails to preview pane"
        checked: settings.fitHtmlToPane
        onToggled: settings.fitHtmlToPane = checked
    }
    Note { text: "When enabled, Tovrin Mail makes fixed-width marketing emails expand to fill the preview pane." }
}
