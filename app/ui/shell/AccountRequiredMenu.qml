// A drop-down for screens that need exactly one account (the contacts directory search): one
// checkbox per account; choosing one makes it the account, and the chosen one cannot be
// unchecked. The caller may offer fewer accounts (those that can do what the screen needs).
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

Button {
    id: root
    objectName: "accountRequiredMenu"
    // Upper-case account id text.
    property string selectedAccountId
    // Entries {id, title, color}; all of the model's accounts unless the caller narrows them.
    property var offered: filter.accounts
    signal accountChosen(string accountId)

    AccountFilter {
        id: filter
        model: AppContext.model
        selectedAccountIds: root.selectedAccountId.length > 0 ? [root.selectedAccountId] : []
    }

    text: filter.labelText
    Accessible.name: "Account"
    onClicked: menu.open()

    Menu {
        id: menu
        y: root.height
        Instantiator {
            model: root.offered
            delegate: MenuItem {
                required property var modelData
                objectName: "accountChoice:" + modelData.id
                text: modelData.title
                palette.windowText: modelData.color
                checkable: true
                checked: root.selectedAccountId === modelData.id
                onToggled: {
                    if (root.selectedAccountId !== modelData.id) root.accountChosen(modelData.id)
                    checked = Qt.binding(() => root.selectedAccountId === modelData.id)
                }
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
