// The menu bar every window of the application carries. Entries are command ids; the entries of
// each menu, their titles, shortcuts and enabled states live in the C++ command table.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

MenuBar {
    id: bar
    objectName: "appMenuBar"

    // Qt 6.4's bar lets go of a closing menu's title only when the title is not hovered (or not
    // enabled). After Escape with the pointer on the title, the next title passed over opened its
    // menu; after a click elsewhere (the open menu had kept hover from the bar) the title stayed
    // lit and its next click only closed. The title is switched off for that moment, so the bar
    // comes to rest; this runs before the bar's own handler, which is connected later.
    function rest(menu) {
        for (let i = 0; i < count; ++i) {
            const title = itemAt(i)
            if (title && title.menu === menu && title.enabled) {
                title.enabled = false
                Qt.callLater(() => { title.enabled = true })
            }
        }
    }
    // A menu's entries are made when it first opens (most never are, and making them all was
    // a fifth of a cold start). Until then the keys of its entries live in the bar, below; once
    // made, the entries' own actions take them, so a key is never in two places (one key
    // grabbed twice fires neither).
    component BarMenu: FittingMenu {
        property bool made: false
        onAboutToShow: bar.make(this)
        onAboutToHide: bar.rest(this)
    }
    readonly property var commands: AppContext.commands
    // Titles of the menus whose entries exist.
    property var madeMenus: []
    Component { id: commandEntry; CommandItem {} }
    Component { id: separatorEntry; MenuSeparator {} }
    function make(menu) {
        if (menu.made) return
        menu.made = true
        madeMenus = madeMenus.concat([menu.title])
        // Made in the menu's list, where adding them puts them anyway (and owned by it).
        const list = menu.contentItem
        for (const id of commands.items(menu.title))
            menu.addItem(id === "" ? separatorEntry.createObject(list) : commandEntry.createObject(list, { "command": id }))
    }

    Instantiator {
        model: bar.commands.keyedItems()
        delegate: Shortcut {
            required property string modelData
            objectName: "menuKey:" + modelData
            readonly property string menu: bar.commands.menuOf(modelData)
            sequence: bar.commands.shortcut(modelData)
            enabled: bar.madeMenus.indexOf(menu) < 0 && bar.commands.revision >= 0 && bar.commands.isEnabled(modelData)
            onActivated: bar.commands.trigger(modelData)
        }
    }

    BarMenu { title: "File" }
    BarMenu { title: "Mail" }
    BarMenu { title: "Calendar" }
    BarMenu { title: "View" }
    BarMenu { title: "Go" }
    BarMenu { title: "Reminders" }
    BarMenu { title: "Help" }
    BarMenu { title: "Guide topics" }
}
