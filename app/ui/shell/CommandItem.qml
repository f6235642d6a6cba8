// One menu entry bound to a shell command by its id: title, shortcut and enabled state come from
// the command table; choosing it runs the command. The shortcut is written at the right; an "&"
// in a title is a plain ampersand, not a mnemonic. An item that is never available stays greyed
// out but answers hovering with why.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

MenuItem {
    id: item
    required property string command
    readonly property var commands: AppContext.commands
    readonly property string title: commands.title(command)
    readonly property string shortcutText: commands.shortcut(command)
    readonly property string whyDisabled: commands.disabledReason(command)
    readonly property bool available: commands.revision >= 0 && commands.isEnabled(command)
    objectName: "command:" + command
    // The never-available items keep no action: a disabled item would not show its tooltip.
    action: whyDisabled === "" ? commandAction : null
    text: item.title.replace(/&/g, "&&")
    ToolTip.text: item.whyDisabled
    ToolTip.visible: item.whyDisabled !== "" && item.hovered
    ToolTip.delay: 300
    // Never checkable and never a submenu: the style's check mark and arrow (two images each) are
    // not made.
    indicator: null
    arrow: null

    Action {
        id: commandAction
        text: item.title.replace(/&/g, "&&")
        shortcut: item.shortcutText
        // Re-read when the selection state changes.
        enabled: item.available
        onTriggered: item.commands.trigger(item.command)
    }

    contentItem: Item {
        implicitWidth: titleLabel.implicitWidth + keyLabel.implicitWidth + 32
        implicitHeight: titleLabel.implicitHeight
        readonly property color ink: item.available ? item.palette.windowText : item.palette.placeholderText
        Label {
            id: titleLabel
            objectName: "commandTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: item.title
            textFormat: Text.PlainText
            color: parent.ink
        }
        Label {
            id: keyLabel
            objectName: "commandShortcut"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: item.shortcutText === "" ? "" : item.commands.nativeShortcut(item.shortcutText)
            textFormat: Text.PlainText
            color: item.palette.placeholderText
        }
    }
}
