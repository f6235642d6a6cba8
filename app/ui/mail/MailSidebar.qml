// The mailbox sidebar: the seven unified folders, then each account's header and folder tree.
// Rows come from MailView.sidebar; a click chooses the folder, a secondary click opens its menu.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Mail

Pane {
    id: sidebar
    objectName: "mailSidebar"
    padding: 0
    background: Rectangle { color: palette.alternateBase }

    TapHandler {
        gesturePolicy: TapHandler.DragThreshold
        onTapped: MailView.focusPane("sidebar")
    }

    ListView {
        id: folderList
        objectName: "folderList"
        anchors.fill: parent
        clip: true
        model: MailView.sidebar
        boundsBehavior: Flickable.StopAtBounds
        header: SidebarSectionHeader { text: "Mail" }
        ScrollBar.vertical: ScrollBar {}

        delegate: Column {
            id: entry
            required property int index
            required property string kind
            required property string title
            required property string folderRole
            required property string countText
            required property int depth
            required property bool hasChildren
            required property bool expanded
            required property string accountId
            required property string mailboxKey
            required property string email
            required property bool includedInUnified
            width: ListView.view.width

            // Made only where it shows: above the first account.
            Loader {
                active: entry.kind === "account" && entry.index === 7
                visible: active
                sourceComponent: SidebarSectionHeader { objectName: "accountsHeader"; text: "Accounts" }
            }

            ItemDelegate {
                id: row
                objectName: entry.kind === "unified" ? "unifiedRow:" + entry.folderRole
                          : entry.kind === "folder" ? "folderRow:" + entry.title : "accountRow:" + entry.title
                width: parent.width
                height: entry.kind === "account" ? 44 : 28
                highlighted: entry.kind === "unified" ? MailView.selectedUnifiedRole === entry.folderRole
                           : entry.kind === "folder" && MailView.selectedUnifiedRole === ""
                             && MailView.selectedMailboxKey === entry.mailboxKey
                leftPadding: 10 + entry.depth * 14
                rightPadding: 10
                readonly property color accountColour: MailView.accountColor(entry.accountId) || palette.highlight
                background: Rectangle {
                    color: row.highlighted ? Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.22)
                         : entry.kind === "account" ? Qt.rgba(row.accountColour.r, row.accountColour.g, row.accountColour.b, 0.1)
                         : "transparent"
                    border.width: entry.kind === "account" ? 1 : 0
                    border.color: Qt.rgba(row.accountColour.r, row.accountColour.g, row.accountColour.b, 0.25)
                    radius: 6
                }
                onClicked: {
                    if (entry.kind === "unified")
                        MailView.selectUnified(entry.folderRole)
                    else if (entry.kind === "folder")
                        MailView.selectMailbox(entry.mailboxKey)
                    else
                        MailView.sidebar.toggleExpanded(entry.index)
                }
                // A mouse area, not a tap handler: a right-button handler on the row lets the
                // row's own click through too, which selected the folder or folded the account.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    onClicked: contextMenu.openFor(entry.kind, entry.kind === "unified" ? entry.folderRole
                                                   : entry.kind === "folder" ? entry.mailboxKey : entry.accountId)
                }

                contentItem: RowLayout {
                    spacing: 8
                    Rectangle {
                        visible: entry.kind === "account"
                        Layout.preferredWidth: 4
                        Layout.fillHeight: true
                        radius: 2
                        color: row.accountColour
                    }
                    // Drawn, not a font glyph that may be missing.
                    IconImage {
                        objectName: "disclosure"
                        // Kept in the row without children too, so names line up.
                        opacity: entry.hasChildren ? 1 : 0
                        name: entry.expanded ? "pan-down" : "pan-end"
                        source: entry.expanded ? "qrc:/TovrinMail/Shell/icons/pan-down.svg" : "qrc:/TovrinMail/Shell/icons/pan-end.svg"
                        sourceSize: Qt.size(10, 10)
                        Layout.preferredWidth: 10
                        color: palette.placeholderText
                        TapHandler {
                            enabled: entry.kind === "folder" && entry.hasChildren
                            onTapped: MailView.sidebar.toggleExpanded(entry.index)
                        }
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            textFormat: Text.PlainText
                            width: parent.width
                            text: entry.title
                            elide: Text.ElideRight
                        }
                        Label {
                            textFormat: Text.PlainText
                            visible: entry.kind === "account"
                            width: parent.width
                            text: entry.email
                            font.pixelSize: 10
                            color: palette.placeholderText
                            elide: Text.ElideMiddle
                        }
                    }
                    Label {
                        textFormat: Text.PlainText
                        visible: entry.kind !== "account"
                        text: entry.countText
                        font.pixelSize: 11
                        color: palette.placeholderText
                    }
                    // Account rows only: made where it shows.
                    Loader {
                        active: entry.kind === "account"
                        visible: active
                        sourceComponent: CheckBox {
                            objectName: "includeInUnified"
                            checked: entry.includedInUnified
                            Accessible.name: "Include in consolidated folders"
                            onToggled: AppContext.model.setAccountIncludedInUnifiedFolders(entry.accountId, checked)
                        }
                    }
                }
            }
        }
    }

    // The context menu, made (its file loaded, by its path) at its first opening.
    QtObject {
        id: contextMenu
        function openFor(scope, target) {
            contextMenuLoader.active = true
            contextMenuLoader.item.openFor(scope, target)
        }
    }
    Loader {
        id: contextMenuLoader
        objectName: "sidebarMenuLoader"
        active: false
        source: "qrc:/TovrinMail/Mail/MailContextMenu.qml"
    }
}
