// One menu entry bound to a shell command by its id: title, shortcut and enabled state come from
// the command table; choosing it runs the command.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

MenuItem {
    id: item
    required property string command
    readonly property var commands: AppContext.commands
    objectName: "command:" + command
    action: Action {
        text: item.commands.title(item.command)
        shortcut: item.commands.shortcut(item.command)
        // Re-read when the selection state changes.
        enabled: item.commands.revision >= 0 && item.commands.isEnabled(item.command)
        onTriggered: item.commands.trigger(item.command)
    }
}
