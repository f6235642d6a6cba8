// A drop-down for screens that need exactly one account: one checkbox per account; choosing one
// makes it the account, and the chosen one cannot be unchecked.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

Button {
    id: root
    objectName: "accountRequiredMenu"
    // Upper-case account id text.
    property string selectedAccountId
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
            model: filter.accounts
            delegate: MenuItem {
                required property var modelData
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
