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

    // The unified rows' icons: the desktop theme's, else the application's own.
    readonly property var unifiedIcons: ({
        "inbox": ["mail-inbox", "internet-mail"],
        "sent": ["mail-send", "mail-send-receive"],
        "drafts": ["document-edit", "mail-message-new"],
        "outbox": ["mail-outbox", "mail-send-receive"],
        "archive": ["folder", "folder-move"],
        "trash": ["user-trash", "edit-delete"],
        "spam": ["mail-mark-junk", "dialog-warning"]
    })

    ListView {
        id: folderList
        objectName: "folderList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footer.top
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
            required property string changeWait
            required property string changeWaitReason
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
                // A folder whose change waits on the server has a second line that says so.
                height: entry.kind === "account" || entry.changeWait !== "" ? 44 : 28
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
                    // Account rows: dragged by this handle onto another account's rows, the
                    // account takes that place in the order.
                    Loader {
                        active: entry.kind === "account"
                        visible: active
                        sourceComponent: IconImage {
                            objectName: "accountDragHandle"
                            name: "drag-handle"
                            source: "qrc:/TovrinMail/Shell/icons/drag-handle.svg"
                            sourceSize: Qt.size(12, 12)
                            color: palette.placeholderText
                            Accessible.name: "Drag to reorder"
                            MouseArea {
                                anchors.fill: parent
                                anchors.margins: -4
                                // The list would take a vertical drag for scrolling.
                                preventStealing: true
                                cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                                onReleased: (mouse) => {
                                    const at = mapToItem(folderList.contentItem, mouse.x, mouse.y)
                                    const onto = folderList.itemAt(at.x, at.y)
                                    if (onto && onto.accountId !== "") MailView.dropAccount(entry.accountId, onto.accountId)
                                }
                            }
                        }
                    }
                    Rectangle {
                        visible: entry.kind === "account"
                        Layout.preferredWidth: 4
                        Layout.fillHeight: true
                        radius: 2
                        color: row.accountColour
                    }
                    IconImage {
                        objectName: "unifiedIcon"
                        visible: entry.kind === "unified"
                        readonly property var names: sidebar.unifiedIcons[entry.folderRole] || ["folder", "folder-move"]
                        name: names[0]
                        source: "qrc:/TovrinMail/Shell/icons/" + names[1] + ".svg"
                        sourceSize: Qt.size(14, 14)
                        Layout.preferredWidth: 14
                        color: palette.text
                    }
                    // Drawn, not a font glyph that may be missing.
                    IconImage {
                        objectName: "disclosure"
                        visible: entry.kind !== "unified"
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
                        // Made only while a change waits.
                        Loader {
                            active: entry.changeWait !== ""
                            visible: active
                            width: parent.width
                            sourceComponent: Label {
                                objectName: "changeWaitLine"
                                textFormat: Text.PlainText
                                text: entry.changeWait
                                font.pixelSize: 10
                                color: AlertColour.caution(palette)
                                elide: Text.ElideRight
                                Accessible.description: entry.changeWaitReason
                                // The whole reason under the pointer.
                                HoverHandler { id: changeWaitHover }
                                PlainToolTip {
                                    objectName: "changeWaitReason"
                                    // Wrapped: the reason is a few sentences long.
                                    width: Math.min(implicitWidth, 380)
                                    visible: changeWaitHover.hovered
                                    text: entry.changeWaitReason
                                }
                            }
                        }
                        Label {
                            id: accountLine
                            objectName: "accountLine"
                            textFormat: Text.PlainText
                            visible: entry.kind === "account"
                            width: parent.width
                            // The account's mail waits for its sign-in: that, in place of the address.
                            readonly property string note: entry.kind === "account" && AppContext.model.accounts.signInNotesRevision >= 0
                                                           ? AppContext.model.accounts.signInNoteOf(entry.accountId) : ""
                            text: note !== "" ? note : entry.email
                            font.pixelSize: 10
                            color: note !== "" ? AlertColour.on(palette) : palette.placeholderText
                            elide: note !== "" ? Text.ElideRight : Text.ElideMiddle
                            // The whole note under the pointer; made only while there is one.
                            Loader {
                                active: accountLine.note !== ""
                                anchors.fill: parent
                                sourceComponent: Item {
                                    HoverHandler { id: accountLineHover }
                                    PlainToolTip {
                                        visible: accountLineHover.hovered && accountLine.truncated
                                        text: accountLine.note
                                    }
                                }
                            }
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
                            id: includeBox
                            objectName: "includeInUnified"
                            checked: entry.includedInUnified
                            hoverEnabled: true
                            Accessible.name: "Include in consolidated folders"
                            onToggled: AppContext.model.setAccountIncludedInUnifiedFolders(entry.accountId, checked)
                            // Asked afresh at each hover: the schedule's reason changes with the time.
                            readonly property string help: hovered
                                ? AppContext.model.accountUnifiedDisplayToggleHelp(entry.accountId) : ""
                            Accessible.description: help
                            PlainToolTip {
                                objectName: "includeInUnifiedHelp"
                                visible: includeBox.hovered && includeBox.help.length > 0
                                text: includeBox.help
                            }
                        }
                    }
                }
            }
        }
    }

    // The footer under the list: the application's mark.
    Column {
        id: footer
        objectName: "sidebarFooter"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        Rectangle { width: parent.width; height: 1; color: palette.mid }
        Rectangle {
            width: parent.width
            height: footerMark.height + 20
            color: palette.window
            Image {
                id: footerMark
                objectName: "sidebarAppMark"
                anchors.centerIn: parent
                source: "qrc:/TovrinMail/Shell/icons/app-mark.svg"
                sourceSize: Qt.size(60, 60)
                width: Math.min(220, parent.width - 20)
                height: 60
                fillMode: Image.PreserveAspectFit
                smooth: true
                opacity: 0.92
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
