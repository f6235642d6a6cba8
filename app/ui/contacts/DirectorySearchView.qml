// The Directory tab: the account whose directory is searched, the search field (searched 250 ms
// after the last change, two characters at least) and the people found.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Contacts
import TovrinMail.Shell

ColumnLayout {
    id: view
    spacing: 0

    Button {
        id: accountButton
        objectName: "directoryAccountMenu"
        visible: ContactsScreen.directoryAccounts.length > 0
        text: ContactsScreen.directoryMenuTitle
        palette.buttonText: ContactsScreen.directoryMenuColor.valid ? ContactsScreen.directoryMenuColor : palette.buttonText
        Accessible.name: "Account"
        onClicked: accountMenu.open()
        Layout.margins: 6
        Menu {
            id: accountMenu
            y: accountButton.height
            Repeater {
                model: ContactsScreen.directoryAccounts
                MenuItem {
                    required property var modelData
                    objectName: "directoryAccount:" + modelData.id
                    text: modelData.title
                    checkable: true
                    checked: ContactsScreen.directoryAccountId === modelData.id
                    onTriggered: ContactsScreen.chooseDirectoryAccount(modelData.id)
                }
            }
        }
    }

    Rectangle {
        color: palette.button
        implicitHeight: searchRow.implicitHeight + 8
        Layout.fillWidth: true
        RowLayout {
            id: searchRow
            anchors.fill: parent
            anchors.margins: 4
            IconImage { name: "edit-find"; source: "qrc:/TovrinMail/Shell/icons/edit-find.svg"; sourceSize: Qt.size(16, 16); color: palette.placeholderText }
            TextField {
                objectName: "directorySearchField"
                placeholderText: "Search directory…"
                text: ContactsScreen.directoryQuery
                onTextEdited: ContactsScreen.directoryQuery = text
                background: null
                Layout.fillWidth: true
            }
            BusyMark {
                objectName: "directorySearching"
                visible: ContactsScreen.isSearching
                size: 18
            }
            ToolButton {
                objectName: "directoryClear"
                visible: ContactsScreen.directoryQuery.length > 0
                text: "Clear search"
                display: AbstractButton.IconOnly
                icon.name: "edit-clear"
                icon.source: "qrc:/TovrinMail/Shell/icons/window-close.svg"
                icon.color: palette.buttonText
                ToolTip.text: "Clear search"
                ToolTip.visible: hovered
                onClicked: ContactsScreen.clearDirectorySearch()
            }
        }
    }
    Rectangle { height: 1; color: palette.mid; Layout.fillWidth: true }

    ListView {
        objectName: "directoryResults"
        visible: ContactsScreen.directoryState === "results"
        model: ContactsScreen.directoryResults
        clip: true
        Layout.fillWidth: true
        Layout.fillHeight: true
        delegate: ContactRow { width: ListView.view.width }
    }
    Item {
        visible: ContactsScreen.directoryState !== "results"
        Layout.fillWidth: true
        Layout.fillHeight: true
        ColumnLayout {
            anchors.centerIn: parent
            spacing: 8
            Label {
                textFormat: Text.PlainText
                objectName: "directoryEmptyTitle"
                text: ContactsScreen.directoryState === "prompt" ? "Search your organization's directory" : "No results"
                font.bold: true
                font.pixelSize: 18
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                textFormat: Text.PlainText
                text: ContactsScreen.directoryState === "prompt" ? "Type a name or email to search the Global Address List."
                                                                 : "Try a different search term."
                color: palette.placeholderText
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }
}
