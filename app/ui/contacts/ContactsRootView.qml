// The contacts section: header (Export…, Refresh), the Contacts/Directory tabs when an
// account can search a directory, the contacts of the filtered accounts by account, and the last
// error in red. Its state is the ContactsScreen singleton's; every showing reloads and syncs.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Contacts

Rectangle {
    id: root
    objectName: "contactsRootView"
    color: palette.window
    Component.onCompleted: ContactsScreen.appeared()

    FileDialog {
        id: exportDialog
        objectName: "contactsExportDialog"
        title: "Export Contacts"
        fileMode: FileDialog.SaveFile
        acceptLabel: "Save"
        defaultSuffix: "vcf"
        nameFilters: ["vCard files (*.vcf)"]
        currentFolder: AppContext.homeFolder()
        onAccepted: ContactsScreen.exportSelectedAccountContacts(selectedFile)
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: errorLine.visible ? errorLine.top : parent.bottom
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            Label { text: "Contacts"; font.bold: true; font.pixelSize: 22 }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "exportContactsButton"
                text: "Export…"
                icon.name: "document-save-as"
                icon.source: "qrc:/TovrinMail/Shell/icons/document-save-as.svg"
                icon.color: palette.buttonText
                ToolTip.text: "Saves this account's synced contacts to a vCard file."
                ToolTip.visible: hovered
                onClicked: exportDialog.open()
            }
            Button {
                objectName: "refreshContactsButton"
                text: "Refresh"
                icon.name: "view-refresh"
                icon.source: "qrc:/TovrinMail/Shell/icons/view-refresh.svg"
                icon.color: palette.buttonText
                onClicked: ContactsScreen.refresh()
            }
        }

        TabBar {
            id: tabs
            objectName: "contactsTabs"
            visible: ContactsScreen.anyDirectoryProvider
            currentIndex: ContactsScreen.selectedTab === "Directory" ? 1 : 0
            Layout.fillWidth: true
            TabButton { text: "Contacts"; onClicked: ContactsScreen.selectedTab = "Contacts" }
            TabButton { objectName: "directoryTab"; text: "Directory"; onClicked: ContactsScreen.selectedTab = "Directory" }
        }

        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: ContactsScreen.selectedTab === "Directory" && ContactsScreen.anyDirectoryProvider
                             ? directoryTab : contactsTab
        }

    }

    // Anchored under the content rather than laid out with it: shown in the same moment as the
    // error banner above resizes the screen, the line was left unplaced at the top.
    Label {
        textFormat: Text.PlainText
        id: errorLine
        objectName: "contactsErrorLine"
        visible: ContactsScreen.hasError
        text: ContactsScreen.errorMessage
        color: AlertColour.on(palette)
        font.pixelSize: 12
        wrapMode: Text.Wrap
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 4
    }

    Component { id: directoryTab; DirectorySearchView {} }

    Component {
        id: contactsTab
        ColumnLayout {
            spacing: 4
            AccountFilterMenu {
                objectName: "contactsAccountFilter"
                allAccountsTitle: "All Accounts"
                selectedAccountIds: ContactsScreen.filterAccountIds
                onSelectionEdited: ids => ContactsScreen.filterAccountIds = ids
                Layout.leftMargin: 12
            }
            PlaceholderView {
                objectName: "contactsEmpty"
                visible: !ContactsScreen.hasContactsShown
                title: "No contacts yet"
                subtitle: "Contacts sync from your accounts automatically. Use Refresh to trigger a sync now."
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            ListView {
                objectName: "contactsList"
                visible: ContactsScreen.hasContactsShown
                model: ContactsScreen.contacts
                clip: true
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                ScrollBar.vertical: ScrollBar {}
                section.property: "accountId"
                section.delegate: RowLayout {
                    required property string section
                    objectName: "contactsSection:" + section
                    spacing: 6
                    height: 24
                    Rectangle { width: 8; height: 8; radius: 4; color: ContactsScreen.accountColor(parent.section) }
                    Label {
                        textFormat: Text.PlainText
                        text: ContactsScreen.accountTitle(parent.section)
                        font.pixelSize: 11
                        font.bold: true
                        color: palette.placeholderText
                    }
                }
                delegate: ContactRow {
                    width: ListView.view.width
                    onClicked: modifiers => ContactsScreen.selectRow(contactKey, modifiers)
                }
            }
        }
    }
}
