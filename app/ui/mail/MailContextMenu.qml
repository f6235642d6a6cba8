// The context menus of the mail window: a folder, a unified folder, an account header or a
// message row. Entries come from MailView (entries whose condition fails are left out; "-" is a
// divider) and run there; "Move to…" opens the folder list of the row's account.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell
import TovrinMail.Mail

// As wide as the widest entry: "New Message from This Account" was cut short.
FittingMenu {
    id: root
    objectName: "mailContextMenu"
    property string scope: ""
    property string target: ""
    property var entries: []

    function openFor(scope, target) {
        root.scope = scope
        root.target = target
        root.entries = scope === "unified" ? MailView.unifiedMenu(target)
                     : scope === "folder" ? MailView.mailboxMenu(target)
                     : scope === "account" ? MailView.accountMenu(target)
                     : MailView.rowMenu(target)
        if (root.entries.length > 0)
            root.popup()
    }

    function run(entry) {
        if (scope === "unified") MailView.runUnifiedMenu(entry, target)
        else if (scope === "folder") MailView.runMailboxMenu(entry, target)
        else if (scope === "account") MailView.runAccountMenu(entry, target)
        else if (entry === "moveTo") moveMenu.openFor(target)
        else if (entry === "category") categoryMenu.openFor(target)
        else MailView.runRowMenu(entry, target)
    }

    Instantiator {
        model: root.entries
        delegate: MenuItem {
            required property string modelData
            objectName: "menuEntry:" + modelData
            readonly property bool divider: modelData === "-"
            text: divider ? "" : MailView.menuLabel(modelData, root.scope === "row" ? root.target : "")
            enabled: !divider && modelData !== "isDefaultAccount"
            // The default account's entry is shown ticked, with the style's own check mark.
            checkable: modelData === "isDefaultAccount"
            checked: modelData === "isDefaultAccount"
            height: divider ? 9 : implicitHeight
            onTriggered: root.run(modelData)
            Rectangle {
                visible: parent.divider
                anchors.verticalCenter: parent.verticalCenter
                x: 8
                width: parent.width - 16
                height: 1
                color: palette.mid
            }
        }
        onObjectAdded: (index, object) => root.insertItem(index, object)
        onObjectRemoved: (index, object) => root.removeItem(object)
    }

    // The two lists are not children of this menu: without the menu's own parent they have no
    // window to open in, and choosing "Category" or "Move to…" would show nothing.
    property Menu categoryMenu: FittingMenu {
        objectName: "categoryMenu"
        parent: root.parent
        property string message: ""
        function openFor(message) {
            this.message = message
            popup()
        }
        MenuItem {
            objectName: "categoryEntry:none"
            text: "None"
            onTriggered: MailView.setCategory(root.categoryMenu.message, "")
        }
        Repeater {
            model: MailView.categoryChoices
            MenuItem {
                required property var modelData
                objectName: "categoryEntry:" + modelData.name
                text: modelData.label
                onTriggered: MailView.setCategory(root.categoryMenu.message, modelData.name)
            }
        }
    }

    property Menu moveMenu: FittingMenu {
        objectName: "moveToMenu"
        parent: root.parent
        property string message: ""
        property var targets: []
        function openFor(message) {
            this.message = message
            targets = MailView.rowMoveTargets(message)
            popup()
        }
        Instantiator {
            model: root.moveMenu.targets
            delegate: FolderMenuItem {
                required property var modelData
                objectName: "moveTarget:" + modelData.name
                text: modelData.name
                enabled: modelData.enabled
                onTriggered: MailView.moveRow(root.moveMenu.message, modelData.key)
            }
            onObjectAdded: (index, object) => root.moveMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => root.moveMenu.removeItem(object)
        }
    }
}
