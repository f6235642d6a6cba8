// The message list: the title of the folder shown, then one fixed-height row per message of
// MailView.messages (the list model of the mail list, filtered, sorted and threaded on its
// worker). Also holds the window's keyboard bridge, the folder-name prompt and the warnings.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell
import TovrinMail.Mail

Pane {
    id: pane
    objectName: "messageListView"
    padding: 0
    background: Rectangle { color: palette.base }
    readonly property alias listView: messageList
    // Set by the window's layout while its inline composer is open.
    property bool inlineComposerOpen: false

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Label {
            textFormat: Text.PlainText
            objectName: "listTitle"
            visible: MailView.listTitle !== ""
            text: MailView.listTitle
            font.pixelSize: 17
            font.bold: true
            leftPadding: 12
            topPadding: 8
            bottomPadding: 8
            Layout.fillWidth: true
        }
        // Filters in force hide rows: say which, with the way back to all of them (made while
        // they are in force).
        Loader {
            active: MailView.listFilterText !== ""
            visible: active
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 4
            sourceComponent: RowLayout {
                objectName: "listFilterMark"
                spacing: 6
                Rectangle {
                    objectName: "categoryFilterSwatch"
                    visible: MailView.list.categoryFilter !== ""
                    implicitWidth: 10
                    implicitHeight: 10
                    radius: 5
                    color: MailView.categoryFilterColour
                }
                Label {
                    objectName: "listFilterText"
                    text: MailView.listFilterText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "showAllMessages"
                    text: "Show All"
                    flat: true
                    onClicked: MailView.showAllMessages()
                }
            }
        }
        // A message sent without a server stays here: say it waits, and that it needs nothing more.
        Label {
            textFormat: Text.PlainText
            objectName: "outboxNotice"
            visible: MailView.outboxNotice !== "" && messageList.count > 0
            text: MailView.outboxNotice
            wrapMode: Text.Wrap
            leftPadding: 12
            rightPadding: 12
            bottomPadding: 6
            Layout.fillWidth: true
        }
        Label {
            textFormat: Text.PlainText
            objectName: "mailError"
            // An error banner like the window's: none while the user has them switched off.
            visible: MailView.errorMessage !== "" && AppContext.model.logging.showErrorBanners
            text: MailView.errorMessage
            color: AlertColour.on(palette)
            wrapMode: Text.Wrap
            leftPadding: 12
            rightPadding: 12
            bottomPadding: 6
            Layout.fillWidth: true
        }
        ListView {
            id: messageList
            objectName: "messageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            reuseItems: true
            cacheBuffer: 400
            boundsBehavior: Flickable.StopAtBounds
            model: MailView.messages
            delegate: MessageRow { contextMenu: rowMenu }
            ScrollBar.vertical: ScrollBar {}
            TapHandler {
                gesturePolicy: TapHandler.DragThreshold
                onTapped: MailView.focusPane("messageList")
            }
            // The selection stays in view when the keyboard moves it.
            Connections {
                target: MailView.list
                function onSelectionChanged() {
                    const row = MailView.rowOf(MailView.list.selectedMessageId)
                    if (row >= 0) messageList.positionViewAtIndex(row, ListView.Contain)
                }
            }
        }
    }

    // An empty list says why (made while it shows).
    Loader {
        anchors.centerIn: parent
        width: Math.min(parent.width - 24, 300)
        active: messageList.count === 0 && AppContext.model.accounts.accountCount > 0
        sourceComponent: Column {
            spacing: 8
            // An empty folder whose account's mail waits for its sign-in says why, not "No messages".
            readonly property string signInNote: MailView.showsFolder && MailView.selectedUnifiedRole === ""
                                                 ? AppContext.model.accounts.selectedAccountSignInNote : ""
            Label {
                textFormat: Text.PlainText
                objectName: "emptyList"
                width: parent.width
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                text: !MailView.showsFolder ? "Choose a folder in the sidebar to see its mail."
                      : parent.signInNote !== "" ? parent.signInNote
                      : MailView.messages.computing ? "Loading\u2026" : "No messages"
                color: parent.signInNote !== "" ? AlertColour.on(palette) : palette.placeholderText
            }
            Button {
                objectName: "emptyListOpenSettings"
                visible: parent.signInNote !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Open Settings\u2026"
                onClicked: AppContext.commands.trigger("go.settings")
            }
        }
    }
    // Without an account there is nothing to list: say how to get mail here (made while so).
    Loader {
        anchors.centerIn: parent
        width: Math.min(parent.width - 24, 260)
        active: AppContext.model.accounts.accountCount === 0
        sourceComponent: Column {
            objectName: "mailNoAccount"
            spacing: 8
            Label {
                width: parent.width
                text: "Add an account to see your mail here."
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: palette.placeholderText
            }
            Button {
                objectName: "mailAddAccount"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Add an Account\u2026"
                onClicked: AppContext.presentAddAccount()
            }
        }
    }

    MailKeyBridge {
        controller: MailView.list
        mailSection: AppContext.model.shell.selectedSection === "Mail"
        inlineComposerOpen: pane.inlineComposerOpen
    }
    // The context menu, made (its file loaded, by its path) at its first opening.
    QtObject {
        id: rowMenu
        function openFor(scope, target) {
            rowMenuLoader.active = true
            rowMenuLoader.item.openFor(scope, target)
        }
    }
    Loader {
        id: rowMenuLoader
        objectName: "rowMenuLoader"
        active: false
        source: "qrc:/TovrinMail/Mail/MailContextMenu.qml"
    }
    // The prompts and sheets, each made (and its file loaded, by its path) the first time it is
    // wanted, then kept: a window holds one of each.
    MadeWhenWanted {
        objectName: "folderNameDialogLoader"
        wanted: MailView.promptKind !== ""
        source: "qrc:/TovrinMail/Mail/FolderNameDialog.qml"
    }
    MadeWhenWanted {
        objectName: "bulkWarningDialogLoader"
        wanted: MailView.warningPending
        source: "qrc:/TovrinMail/Mail/BulkWarningDialog.qml"
    }
    MadeWhenWanted {
        objectName: "outOfOfficeDialogLoader"
        wanted: MailView.outOfOffice !== null
        source: "qrc:/TovrinMail/Mail/OutOfOfficeDialog.qml"
    }
    MadeWhenWanted {
        objectName: "followUpDialogLoader"
        wanted: MailView.followUpMessageKey !== ""
        source: "qrc:/TovrinMail/Mail/FollowUpDialog.qml"
    }
}
