// The band across the top of the mail section: the product title with the sync activity
// button, the command row (sidebar, compose, delete, read state, sections, View and Move
// menus, settings) and the search field, which turns into a magnifier button when narrow.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Mail

Pane {
    id: chrome
    objectName: "mailWindowChrome"
    implicitHeight: 38
    padding: 0
    leftPadding: 12
    rightPadding: 12
    background: Rectangle { color: palette.window }
    readonly property var activity: AppContext.model.activity
    readonly property real searchWidth: MailView.searchFieldWidth(width)
    // The band's menus are made the first time each opens (MadeOnFirstUse): most are never opened
    // in a session.

    // A menu entry for one of several choices: checked while its choice is in force. A click
    // toggles the entry before it triggers, so choosing the one in force again would take its
    // mark off; the mark is bound to the choice again.
    component ChoiceEntry: MenuItem {
        property bool chosen: false
        signal chose()
        checkable: true
        checked: chosen
        onTriggered: {
            chose()
            checked = Qt.binding(() => chosen)
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 10

        RowLayout {
            spacing: 12
            // The title pill: the application's mark and its name.
            Rectangle {
                objectName: "titlePill"
                implicitWidth: titleRow.implicitWidth + 20
                implicitHeight: titleRow.implicitHeight + 10
                radius: height / 2
                color: palette.alternateBase
                RowLayout {
                    id: titleRow
                    anchors.centerIn: parent
                    spacing: 8
                    Image {
                        objectName: "appMark"
                        source: "qrc:/TovrinMail/Shell/icons/app-mark.svg"
                        sourceSize: Qt.size(16, 16)
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        smooth: true
                    }
                    Label {
                        text: "Tovrin Mail"
                        font.bold: true
                    }
                }
            }
            Button {
                id: activityButton
                objectName: "syncActivityButton"
                // Also while only a queued change waits on a server: the line says so for as long as it waits.
                visible: chrome.activity.mailActivityLine !== ""
                flat: true
                leftPadding: 10
                rightPadding: 10
                topPadding: 4
                bottomPadding: 4
                ToolTip.text: "Show mail sync activity"
                ToolTip.visible: hovered
                // A capsule like the title's.
                background: Rectangle { radius: height / 2; color: palette.alternateBase }
                contentItem: RowLayout {
                    spacing: 6
                    BusyMark { visible: chrome.activity.mailTitleBarActivityMessage !== "" }
                    // Nothing runs, a change waits.
                    IconImage {
                        visible: chrome.activity.mailTitleBarActivityMessage === ""
                        name: "dialog-warning"
                        source: "qrc:/TovrinMail/Shell/icons/dialog-warning.svg"
                        sourceSize: Qt.size(14, 14)
                        color: AlertColour.caution(palette)
                    }
                    Label {
                        textFormat: Text.PlainText
                        objectName: "activityLine"
                        text: chrome.activity.mailActivityLine
                        font.pixelSize: 11
                        color: palette.placeholderText
                        elide: Text.ElideRight
                    }
                    IconImage {
                        name: "pan-down"
                        source: "qrc:/TovrinMail/Shell/icons/pan-down.svg"
                        sourceSize: Qt.size(12, 12)
                        color: palette.placeholderText
                    }
                }
                onClicked: activityPopupLoader.made().open()
                MadeOnFirstUse {
                    id: activityPopupLoader
                    objectName: "syncActivityPopupLoader"
                    sourceComponent: Popup {
                        id: activityPopup
                        objectName: "syncActivityPopup"
                        y: activityButton.height
                        padding: 0
                        // Made while open only: a closed panel's spinners and bars would go on
                        // animating, and it would follow every row change, with nothing on screen.
                        contentItem: Loader {
                            active: activityPopup.visible
                            source: "qrc:/TovrinMail/Mail/SyncActivityPanel.qml"
                        }
                    }
                }
            }
            // Shown when no sync work is: sync runs less often on battery.
            Label {
                objectName: "batterySaver"
                visible: !activityButton.visible && MailView.batterySaver
                text: "Battery saver"
                font.pixelSize: 11
                color: palette.placeholderText
                leftPadding: 10
                rightPadding: 10
                topPadding: 4
                bottomPadding: 4
                background: Rectangle { radius: height / 2; color: palette.alternateBase }
                HoverHandler { id: batteryHover }
                ToolTip.text: "Mail sync uses the battery profile while on battery or in power saver mode."
                ToolTip.visible: batteryHover.hovered
            }
        }

        Item { Layout.fillWidth: true }

        Row {
            objectName: "commandRow"
            spacing: 8
            CommandButton {
                objectName: "command:sidebar"
                iconName: "sidebar-show"
                tip: AppContext.settings.mailSidebarCollapsed ? "Show Sidebar" : "Hide Sidebar"
                help: AppContext.settings.mailSidebarCollapsed ? "Show the accounts and mailbox list" : "Hide the accounts and mailbox list"
                onClicked: AppContext.settings.toggleMailSidebar()
            }
            CommandButton {
                objectName: "command:compose"
                iconName: "mail-message-new"
                tip: "Compose"
                help: "New message"
                onClicked: AppContext.commands.trigger("mail.compose")
            }
            CommandButton {
                objectName: "command:delete"
                iconName: "edit-delete"
                tip: "Delete"
                help: "Delete selected messages"
                enabled: MailView.hasSelection
                onClicked: MailView.deleteSelection()
            }
            CommandButton {
                objectName: "command:readState"
                iconName: "mail-mark-read"
                tip: "Read/Unread"
                help: "Mark read or unread"
                enabled: MailView.hasSelection
                onClicked: MailView.toggleReadSelection()
            }
            Repeater {
                model: ["Calendar", "Reminders", "Contacts"]
                SectionButton { required property string modelData; section: modelData }
            }
            CommandButton {
                id: viewButton
                objectName: "command:view"
                iconName: "view-list"
                tip: "View"
                help: "Sort, grouping, and category filter for the message list"
                onClicked: viewMenuLoader.made().popup(viewButton, 0, viewButton.height)
                MadeOnFirstUse {
                    id: viewMenuLoader
                    objectName: "viewMenuLoader"
                    sourceComponent: Menu {
                        id: viewMenu
                        ChoiceEntry { text: "Sort: Newest"; chosen: MailView.list.sortMode === "newestFirst"; onChose: MailView.list.sortMode = "newestFirst" }
                        ChoiceEntry { text: "Sort: Category"; chosen: MailView.list.sortMode === "categoryThenNewest"; onChose: MailView.list.sortMode = "categoryThenNewest" }
                        ChoiceEntry { text: "Sort: Important"; chosen: MailView.list.sortMode === "importantThenNewest"; onChose: MailView.list.sortMode = "importantThenNewest" }
                        ChoiceEntry { text: "Sort: Follow-up"; chosen: MailView.list.sortMode === "followUpThenNewest"; onChose: MailView.list.sortMode = "followUpThenNewest" }
                        MenuSeparator {}
                        MenuItem { text: "Group by conversation"; checkable: true; checked: MailView.list.groupByConversation; onTriggered: MailView.list.groupByConversation = checked }
                        MenuItem { text: "Show unread only"; checkable: true; checked: MailView.list.showUnreadOnly; onTriggered: MailView.list.showUnreadOnly = checked }
                        MenuSeparator {}
                        Menu {
                            objectName: "categoryFilterMenu"
                            title: "Category filter"
                            ChoiceEntry {
                                objectName: "categoryFilterEntry:"
                                text: "All categories"
                                chosen: MailView.list.categoryFilter === ""
                                onChose: MailView.list.categoryFilter = ""
                            }
                            Repeater {
                                model: MailView.categoryChoices
                                ChoiceEntry {
                                    required property var modelData
                                    objectName: "categoryFilterEntry:" + modelData.name
                                    text: modelData.label
                                    chosen: MailView.list.categoryFilter === modelData.name
                                    onChose: MailView.list.categoryFilter = modelData.name
                                }
                            }
                        }
                    }
                }
            }
            CommandButton {
                id: moveButton
                objectName: "command:move"
                iconName: "folder-move"
                tip: "Move"
                help: "Move selected messages to another mailbox"
                enabled: MailView.canMoveSelection
                onClicked: {
                    const menu = moveMenuLoader.made()
                    menu.targets = MailView.moveTargets()
                    menu.hasAccount = MailView.hasMoveTargetAccount()
                    menu.popup(moveButton, 0, moveButton.height)
                }
                MadeOnFirstUse {
                    id: moveMenuLoader
                    objectName: "moveMenuLoader"
                    sourceComponent: Menu {
                        id: moveMenu
                        objectName: "moveMenu"
                        property var targets: []
                        property bool hasAccount: true
                        // A plain line, not a choice.
                        MenuItem {
                            objectName: "moveNoAccount"
                            text: "No account"
                            enabled: false
                            visible: !moveMenu.hasAccount
                            height: visible ? implicitHeight : 0
                        }
                        Instantiator {
                            model: moveMenu.targets
                            delegate: FolderMenuItem {
                                required property var modelData
                                text: modelData.name
                                enabled: modelData.enabled
                                onTriggered: MailView.moveSelection(modelData.key)
                            }
                            onObjectAdded: (index, object) => moveMenu.insertItem(index, object)
                            onObjectRemoved: (index, object) => moveMenu.removeItem(object)
                        }
                    }
                }
            }
            CommandButton {
                id: flagButton
                objectName: "command:flag"
                iconName: "mail-mark-important"
                tip: "Flag"
                help: "Important, category, and follow-up options for the selected message"
                enabled: MailView.hasSelection
                onClicked: {
                    const menu = flagMenuLoader.made()
                    menu.flagLabel = MailView.flagLabel()
                    menu.importantLabel = MailView.importantLabel()
                    menu.offersImportant = MailView.offersImportant()
                    menu.popup(flagButton, 0, flagButton.height)
                }
                MadeOnFirstUse {
                    id: flagMenuLoader
                    objectName: "flagMenuLoader"
                    sourceComponent: Menu {
                        id: flagMenu
                        objectName: "flagMenu"
                        property string flagLabel: "Flag"
                        property string importantLabel: "Mark important"
                        property bool offersImportant: false
                        MenuItem {
                            objectName: "flagEntry:flag"
                            text: flagMenu.flagLabel
                            enabled: MailView.hasSelection
                            onTriggered: MailView.toggleFlag()
                        }
                        // Only where the server keeps importance; elsewhere the flag is the mark.
                        MenuItem {
                            objectName: "flagEntry:important"
                            text: flagMenu.importantLabel
                            visible: flagMenu.offersImportant
                            height: visible ? implicitHeight : 0
                            enabled: MailView.hasSelection
                            onTriggered: MailView.toggleImportant()
                        }
                        Menu {
                            title: "Category"
                            enabled: MailView.hasSelection
                            MenuItem { text: "None"; onTriggered: MailView.setCategory("", "") }
                            Repeater {
                                model: MailView.categoryChoices
                                MenuItem {
                                    required property var modelData
                                    text: modelData.label
                                    onTriggered: MailView.setCategory("", modelData.name)
                                }
                            }
                        }
                        MenuItem {
                            objectName: "flagEntry:followUp"
                            text: "Follow up\u2026"
                            enabled: MailView.hasSelection
                            onTriggered: MailView.openFollowUp()
                        }
                    }
                }
            }
            CommandButton {
                objectName: "command:cleanUp"
                iconName: "edit-clear-all"
                tip: "Clean up"
                help: "Clean up this folder"
                enabled: MailView.selectedMailboxKey !== ""
                onClicked: MailView.prepareCleanUp()
            }
            SectionButton { section: "Settings" }
        }

        Rectangle { width: 1; height: 22; color: palette.mid }

        RowLayout {
            spacing: 8
            // Where the free words of the search are looked for.
            CommandButton {
                id: scopeButton
                objectName: "searchScopeButton"
                // Narrow, the scope menu moves into the search popover with the field.
                visible: chrome.searchWidth > 0
                iconName: "view-filter"
                readonly property var scopes: MailView.list.searchScopes()
                tip: {
                    for (const s of scopes) if (s.value === MailView.list.searchScope) return s.label
                    return ""
                }
                help: "Limit keyword search to From, To, Subject, or Body."
                onClicked: scopeButton.openScopes(scopeButton)
                function openScopes(under) { scopeMenuLoader.made().popup(under, 0, under.height) }
                MadeOnFirstUse {
                    id: scopeMenuLoader
                    objectName: "scopeMenuLoader"
                    sourceComponent: Menu {
                        objectName: "searchScopeMenu"
                        title: "Search in"
                        MenuItem { text: "Search in"; enabled: false }
                        Repeater {
                            model: scopeButton.scopes
                            MenuItem {
                                required property var modelData
                                objectName: "searchScope:" + modelData.value
                                text: modelData.label
                                checkable: true
                                checked: MailView.list.searchScope === modelData.value
                                onTriggered: MailView.list.searchScope = modelData.value
                            }
                        }
                    }
                }
            }
            TextField {
                id: searchField
                objectName: "searchField"
                visible: chrome.searchWidth > 0
                Layout.preferredWidth: chrome.searchWidth
                placeholderText: "Search mail"
                text: MailView.list.searchText
                onTextEdited: MailView.list.searchText = text
                onAccepted: MailView.submitSearch()
                ToolTip.text: "Search synced mail in the current mailbox or unified folder."
                ToolTip.visible: hovered
                Connections {
                    target: chrome.Window.window
                    ignoreUnknownSignals: true
                    function onSearchFocusRequested() { searchField.forceActiveFocus() }
                }
            }
            CommandButton {
                id: magnifier
                objectName: "searchButton"
                visible: chrome.searchWidth === 0
                iconName: "edit-find"
                tip: "Search mail"
                help: "Search mail"
                onClicked: searchPopupLoader.made().open()
                // Made the first time it opens: wide, the band shows the field itself.
                MadeOnFirstUse {
                    id: searchPopupLoader
                    objectName: "searchPopupLoader"
                    sourceComponent: Popup {
                        id: searchPopup
                        objectName: "searchPopup"
                        y: magnifier.height
                        x: magnifier.width - width
                        padding: 12
                        contentItem: ColumnLayout {
                            spacing: 8
                            CommandButton {
                                id: popupScopeButton
                                objectName: "popupSearchScopeButton"
                                iconName: "view-filter"
                                tip: scopeButton.tip
                                help: scopeButton.help
                                onClicked: scopeButton.openScopes(popupScopeButton)
                            }
                            TextField {
                                objectName: "popupSearchField"
                                implicitWidth: 260
                                placeholderText: "Search mail"
                                text: MailView.list.searchText
                                onTextEdited: MailView.list.searchText = text
                                onAccepted: MailView.submitSearch()
                            }
                        }
                    }
                }
            }
        }
    }
}
