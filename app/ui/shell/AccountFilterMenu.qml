// A drop-down of checkboxes narrowing a screen to some accounts: "All accounts" first, then one
// entry per account in its colour. The selection belongs to the caller: it hands it in through
// selectedAccountIds and takes each change from selectionEdited.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

Button {
    id: root
    objectName: "accountFilterMenu"
    property alias selectedAccountIds: filter.selectedAccountIds
    property alias allAccountsTitle: filter.allAccountsTitle
    readonly property alias filter: filter
    signal selectionEdited(var ids)

    text: filter.labelText
    contentItem: Label {
        textFormat: Text.PlainText
        text: root.text
        elide: Text.ElideRight
        maximumLineCount: 1
        color: filter.labelColor.valid ? filter.labelColor : root.palette.buttonText
    }
    Accessible.name: "Account"
    onClicked: menu.open()

    AccountFilter {
        id: filter
        model: AppContext.model
        onSelectionEdited: ids => root.selectionEdited(ids)
    }

    Menu {
        id: menu
        objectName: "accountFilterEntries"
        y: root.height

        MenuItem {
            objectName: "accountFilterAll"
            text: filter.allAccountsTitle
            checkable: true
            checked: filter.allAccountsChecked
            onToggled: {
                filter.setAllAccountsChecked(checked)
                checked = Qt.binding(() => filter.allAccountsChecked)
            }
        }

        Instantiator {
            model: filter.accounts
            delegate: MenuItem {
                required property var modelData
                objectName: "accountFilter:" + modelData.id
                text: modelData.title
                palette.windowText: modelData.color
                checkable: true
                checked: filter.selectedAccountIds.length >= 0 && filter.isChecked(modelData.id)
                onToggled: {
                    filter.setChecked(modelData.id, checked)
                    checked = Qt.binding(() => filter.selectedAccountIds.length >= 0 && filter.isChecked(modelData.id))
                }
            }
            onObjectAdded: (index, object) => menu.insertItem(index + 1, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
