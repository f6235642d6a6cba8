// The main window: outside Mail the toolbar (brand and section buttons), in Mail the Mail band,
// over the main column. The column shows "Loading…" until start-up has finished, then the
// store-unavailable view when the database could not be opened, else the error banner over the
// visible section. The Mail view
// stays in the window (hidden) while another section shows; the others are built on each visit.
// Reads the application model only through AppContext.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Dialogs
import QtQuick.Layouts
import TovrinMail.Shell

ThemedWindow {
    id: window
    objectName: "mainWindow"
    readonly property var shell: AppContext.model.shell
    readonly property var appearance: AppContext.appearance
    // Asks the Mail search field for focus; the mail window chrome connects to it.
    signal searchFocusRequested()

    width: 1200
    height: 800
    visible: true
    // "Tovrin Mail", with the unified inboxes' unread count when there is one.
    title: AppContext.model.activity.windowTitle
    opacity: Math.max(0.25, Math.min(1, appearance.windowOpacity))
    menuBar: AppMenuBar {}

    background: Rectangle {
        color: window.palette.window
        // From the top-left corner to the bottom-right one (Qt Quick's own gradients run only
        // across or down), made only while it is wanted.
        Loader {
            objectName: "backgroundGradient"
            anchors.fill: parent
            active: window.appearance.gradientEnabled
            visible: active
            opacity: window.appearance.gradientOpacity
            sourceComponent: Canvas {
                readonly property color start: window.appearance.gradientStart
                readonly property color end: window.appearance.gradientEnd
                onStartChanged: requestPaint()
                onEndChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    const fill = ctx.createLinearGradient(0, 0, width, height)
                    fill.addColorStop(0, start)
                    fill.addColorStop(1, end)
                    ctx.fillStyle = fill
                    ctx.fillRect(0, 0, width, height)
                }
            }
        }
    }

    // Outside the Mail section only: Mail has its own band with these. Made the first time
    // another section shows, then kept.
    header: MadeWhenWanted {
        objectName: "toolbarLoader"
        wanted: window.shell.selectedSection !== "Mail"
        visible: wanted
        sourceComponent: ToolBar {
            objectName: "toolbar"
            // The window sets this only on a tool bar that is its header itself.
            position: ToolBar.Header
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 12
                Label {
                    objectName: "productName"
                    text: "Tovrin Mail"
                    font.bold: true
                    font.pixelSize: 16
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 5
                    bottomPadding: 5
                }
                // Mail sync's activity outside the Mail section (the Mail section's band has its own):
                // the same line, and the same "Mail sync" panel under it.
                Button {
                    id: toolbarActivity
                    objectName: "toolbarSyncActivityButton"
                    readonly property string message: AppContext.model.activity.mailActivityLine
                    visible: window.normalState && message !== ""
                    flat: true
                    ToolTip.text: "Show mail sync activity"
                    ToolTip.visible: hovered
                    contentItem: RowLayout {
                        spacing: 6
                        BusyMark { visible: AppContext.model.activity.mailTitleBarActivityMessage !== "" }
                        // Nothing runs, a change waits.
                        IconImage {
                            visible: AppContext.model.activity.mailTitleBarActivityMessage === ""
                            name: "dialog-warning"
                            source: "qrc:/TovrinMail/Shell/icons/dialog-warning.svg"
                            sourceSize: Qt.size(14, 14)
                            color: AlertColour.caution(palette)
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "toolbarActivityLine"
                            text: toolbarActivity.message
                            font.pixelSize: 11
                            color: palette.placeholderText
                            elide: Text.ElideRight
                        }
                        IconImage { name: "pan-down"; source: "qrc:/TovrinMail/Shell/icons/pan-down.svg"; sourceSize: Qt.size(10, 10); color: palette.placeholderText }
                    }
                    onClicked: toolbarActivityPopup.open()
                    Popup {
                        id: toolbarActivityPopup
                        objectName: "toolbarSyncActivityPopup"
                        y: toolbarActivity.height
                        padding: 0
                        // Loaded by its path: the shell sits below the mail views.
                        contentItem: Loader {
                            active: toolbarActivityPopup.visible
                            source: "qrc:/TovrinMail/Mail/SyncActivityPanel.qml"
                        }
                    }
                }
                Row {
                    objectName: "sectionButtons"
                    spacing: 12
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignHCenter
                    Repeater {
                        model: ["Mail", "Calendar", "Reminders", "Contacts", "Settings"]
                        SectionButton {
                            required property string modelData
                            section: modelData
                            horizontalPadding: 6
                            verticalPadding: 4
                            iconOnly: false
                        }
                    }
                }
            }
        }
    }

    readonly property bool storeUnavailable: !shell.isMailStoreAvailable && shell.mailStoreUnavailableReason.length > 0
    readonly property bool normalState: shell.isBootstrapped && !storeUnavailable
    // The error banner and the reminder strips: every section but Calendar.
    readonly property bool bannerArea: shell.selectedSection !== "Calendar"
    // What the reminder views would show, watched (loaded by its path) while they are not made.
    Loader {
        id: dueReminders
        objectName: "dueRemindersLoader"
        active: window.normalState
        source: "qrc:/TovrinMail/Reminders/DueReminders.qml"
    }
    function due(what) { return dueReminders.item !== null && dueReminders.item[what] === true }
    // A due reminder on screen takes Escape unless the keyboard is in the inline composer, whose
    // own Escape yields to it otherwise.
    readonly property bool remindersClaimEscape: reminderEscape.item !== null && reminderEscape.item.claimsEscape

    // A search-focus request is taken up only in the Mail section; elsewhere it stays set.
    Connections {
        target: AppContext.model.commands
        function onFocusSearchFieldRequestedChanged() {
            if (AppContext.model.commands.focusSearchFieldRequested && window.shell.selectedSection === "Mail") {
                window.searchFocusRequested()
                AppContext.model.commands.focusSearchFieldRequested = false
            }
        }
    }

    ColumnLayout {
        objectName: "loadingView"
        visible: !window.shell.isBootstrapped
        anchors.centerIn: parent
        width: parent.width
        BusyMark {
            size: 24
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Loading\u2026"
            color: palette.placeholderText
            Layout.alignment: Qt.AlignHCenter
        }
    }

    ColumnLayout {
        objectName: "mainColumn"
        visible: window.shell.isBootstrapped
        anchors.fill: parent
        spacing: 0

        // The Mail section's band (title, sync activity, commands, search) over the column, also
        // while the database is unavailable; loaded by its path once start-up has finished.
        Loader {
            id: mailChrome
            objectName: "mailChromeLoader"
            visible: window.shell.selectedSection === "Mail" && status === Loader.Ready
            active: window.shell.isBootstrapped
            source: "qrc:/TovrinMail/Mail/MailWindowChrome.qml"
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? item.implicitHeight : 0
        }

        // Loaded by its path the first time the database cannot be opened.
        MadeWhenWanted {
            objectName: "storeUnavailableLoader"
            wanted: window.storeUnavailable
            visible: wanted
            source: "qrc:/TovrinMail/Shell/StoreUnavailableView.qml"
            onLoaded: item.reason = Qt.binding(() => window.shell.mailStoreUnavailableReason)
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        // No banner in the Calendar section. Loaded by its path the first time it shows (banners
        // are off by default), then kept with its history sheet.
        MadeWhenWanted {
            id: errorBanner
            objectName: "errorBannerLoader"
            readonly property bool allowed: !window.storeUnavailable && window.shell.selectedSection !== "Calendar"
            wanted: allowed && AppContext.model.logging.errorBannerVisible
            visible: wanted
            source: "qrc:/TovrinMail/Shell/ErrorBanner.qml"
            onLoaded: item.allowed = Qt.binding(() => errorBanner.allowed)
            Layout.fillWidth: true
        }

        // Due meeting and task reminders and mail follow-ups: strips under the error banner, each
        // made while it shows. The Calendar section has no banner area: no strips there either.
        Loader {
            id: meetingStripLoader
            objectName: "meetingReminderStripLoader"
            active: window.normalState && window.bannerArea && AppContext.calendar !== null && window.due("meetingStrip")
            source: "qrc:/TovrinMail/Reminders/MeetingReminderBannerStrip.qml"
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
        }
        Loader {
            id: taskStripLoader
            objectName: "taskReminderStripLoader"
            active: window.normalState && window.bannerArea && window.due("taskStrip")
            source: "qrc:/TovrinMail/Reminders/TaskReminderBannerStrip.qml"
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
        }
        Loader {
            id: followUpStripLoader
            objectName: "followUpReminderStripLoader"
            active: window.normalState && window.bannerArea && window.due("followUpStrip")
            source: "qrc:/TovrinMail/Reminders/MailFollowUpBannerStrip.qml"
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
        }

        Item {
            objectName: "sectionArea"
            visible: window.normalState
            Layout.fillWidth: true
            Layout.fillHeight: true

            MailLayout {
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                visible: window.shell.selectedSection === "Mail"
            }

            // A fresh view on every visit: each section has its own component.
            Loader {
                id: sectionLoader
                objectName: "sectionLoader"
                anchors.fill: parent
                active: window.normalState && window.shell.selectedSection !== "Mail"
                sourceComponent: ({ "Calendar": calendarView, "Reminders": remindersView,
                                    "Contacts": contactsView, "Settings": settingsView })[window.shell.selectedSection]
                    || null
            }
            // Due meeting and task reminders and mail follow-ups in centre windows over the section
            // (made only while some are due; the follow-up window lowest, the task window on top).
            CentreLoader {
                id: followUpCentreLoader
                objectName: "followUpReminderCenterLoader"
                z: 9
                kind: "followUp"
                file: "qrc:/TovrinMail/Reminders/MailFollowUpCenterWindow.qml"
                active: window.normalState && window.due("followUpCentre")
            }
            CentreLoader {
                id: meetingCentreLoader
                objectName: "meetingReminderCenterLoader"
                z: 10
                kind: "meeting"
                file: "qrc:/TovrinMail/Reminders/MeetingReminderCenterWindow.qml"
                active: window.normalState && AppContext.calendar !== null && window.due("meetingCentre")
            }
            CentreLoader {
                id: taskCentreLoader
                objectName: "taskReminderCenterLoader"
                z: 11
                kind: "task"
                file: "qrc:/TovrinMail/Reminders/TaskReminderCenterWindow.qml"
                active: window.normalState && window.due("taskCentre")
            }
            // Escape goes to one of them: the topmost centre window shown, else the first strip
            // (made while any of them is).
            Loader {
                id: reminderEscape
                objectName: "reminderEscapeLoader"
                active: window.normalState && (followUpCentreLoader.active || meetingCentreLoader.active || taskCentreLoader.active
                                               || meetingStripLoader.active || taskStripLoader.active || followUpStripLoader.active)
                source: "qrc:/TovrinMail/Reminders/ReminderEscapeRouter.qml"
                onLoaded: {
                    item.centres = Qt.binding(() => [followUpCentreLoader.item, meetingCentreLoader.item, taskCentreLoader.item])
                    item.strips = Qt.binding(() => [meetingStripLoader.item, taskStripLoader.item, followUpStripLoader.item])
                }
            }
            Component { id: calendarView; Loader { objectName: "sectionView:Calendar"; source: "qrc:/TovrinMail/Calendar/CalendarRootView.qml" } }
            Component { id: remindersView; Loader { objectName: "sectionView:Reminders"; source: "qrc:/TovrinMail/Reminders/RemindersRootView.qml" } }
            Component { id: contactsView; Loader { objectName: "sectionView:Contacts"; source: "qrc:/TovrinMail/Contacts/ContactsRootView.qml" } }
            Component { id: settingsView; Loader { objectName: "sectionView:Settings"; source: "qrc:/TovrinMail/Settings/SettingsRootView.qml" } }
        }
    }

    // A centre window, made while its kind has something due, with the overlay the watch keeps:
    // its ticked rows stay for as long as centre windows are asked for, not only while it is made.
    component CentreLoader: Loader {
        required property string kind
        required property url file
        anchors.fill: parent
        visible: active
        function make() { setSource(file, { keptOverlay: dueReminders.item[kind + "Overlay"] }) }
        // Emptied when it goes, so that each making takes the watch's overlay of that moment.
        onActiveChanged: {
            if (active) make()
            else source = ""
        }
        Component.onCompleted: if (active) make()
    }

    // The reminder editor over every section (the to-do bar's Edit keeps the mail in view),
    // loaded by its path the first time the reminders screen holds an editor, then kept; it shows
    // itself while the screen does.
    Loader {
        objectName: "reminderEditorLoader"
        property bool made: false
        readonly property bool wanted: window.due("editorOpen")
        onWantedChanged: if (wanted) made = true
        Component.onCompleted: if (wanted) made = true
        active: window.normalState && made
        source: "qrc:/TovrinMail/Reminders/ReminderEditorHost.qml"
    }

    // The event editor, over the calendar model, loaded by its path (the shell sits below the
    // calendar views) when the model first holds an editor draft; it shows itself while it does.
    MadeWhenWanted {
        objectName: "eventEditorLoader"
        anchors.fill: parent
        wanted: window.normalState && AppContext.calendar !== null
                && AppContext.model.requests.calendarEventEditorId !== ""
        source: "qrc:/TovrinMail/Calendar/EventEditorHost.qml"
        onLoaded: item.calendar = AppContext.calendar
    }

    // The confirmations and notices below are made the first time each is wanted (and kept).

    // "Delete folder?": asked for every folder delete; "Delete" is never the default button.
    MadeWhenWanted {
        objectName: "deleteFolderDialogLoader"
        anchors.fill: parent
        wanted: AppContext.model.requests.hasDeleteFolderConfirmation
        sourceComponent: Dialog {
            id: deleteFolderDialog
            objectName: "deleteFolderDialog"
            readonly property var requests: AppContext.model.requests
            property string requestId: ""
            anchors.centerIn: parent
            modal: true
            width: 420
            readonly property bool wanted: requests.hasDeleteFolderConfirmation
            onWantedChanged: wanted ? open() : close()
            Component.onCompleted: if (wanted) open()
            title: requests.deleteFolderConfirmationTitle
            closePolicy: Popup.CloseOnEscape
            onOpened: { requestId = requests.deleteFolderConfirmationId; keepFolder.forceActiveFocus() }
            onRejected: requests.answerDeleteFolderConfirmation(requestId, false)
            contentItem: Label {
                textFormat: Text.PlainText
                text: deleteFolderDialog.requests.deleteFolderConfirmationMessage
                wrapMode: Text.Wrap
            }
            footer: DialogButtonBox {
                Button {
                    id: keepFolder
                    objectName: "deleteFolderCancel"
                    text: "Cancel"
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
                Button {
                    objectName: "deleteFolderConfirm"
                    text: "Delete"
                    palette.buttonText: AlertColour.on(parent.palette)
                    onClicked: deleteFolderDialog.requests.answerDeleteFolderConfirmation(deleteFolderDialog.requestId, true)
                }
            }
        }
    }

    // No program took the guide or the feedback mail: say so, and offer to keep it as a file.
    Loader {
        id: handOff
        objectName: "handOffDialogLoader"
        anchors.fill: parent
        active: false
        sourceComponent: Item {
            function show(what) {
                handOffDialog.what = what
                handOffDialog.failure = ""
                handOffDialog.open()
            }
            Dialog {
                id: handOffDialog
                objectName: "handOffDialog"
                property string what: ""
                property string failure: ""
                anchors.centerIn: parent
                modal: true
                width: 440
                title: what === "guide" ? "The guide cannot be shown" : "No mail program for feedback"
                contentItem: ColumnLayout {
                    spacing: 8
                    Label {
                        objectName: "handOffText"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        text: handOffDialog.what === "guide"
                              ? "No program on this computer opens web pages. Save the guide as a file and open it later."
                              : "No mail program on this computer takes the feedback mail. Save the note as a file and send it from any mail account."
                    }
                    Label {
                        objectName: "handOffFailure"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: AlertColour.on(palette)
                        text: handOffDialog.failure
                    }
                }
                footer: DialogButtonBox {
                    Button {
                        objectName: "handOffClose"
                        text: "Close"
                        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                    }
                    Button {
                        objectName: "handOffSaveAs"
                        text: "Save As\u2026"
                        onClicked: {
                            handOffSaveDialog.selectedFile = AppContext.homeFolder() + "/" +
                                    (handOffDialog.what === "guide" ? "TovrinMail-UserGuide.html" : "TovrinMail-feedback.txt")
                            handOffSaveDialog.open()
                        }
                    }
                }
            }
            FileDialog {
                id: handOffSaveDialog
                fileMode: FileDialog.SaveFile
                currentFolder: AppContext.homeFolder()
                onAccepted: {
                    if (AppContext.commands.saveHandOffAs(handOffDialog.what, selectedFile)) {
                        handOffDialog.close()
                    } else {
                        handOffDialog.failure = "The file could not be written. Choose another folder."
                    }
                }
            }
        }
    }
    Connections {
        target: AppContext.commands
        function onHandOffFailed(what) {
            handOff.active = true
            handOff.item.show(what)
        }
    }

    // An account's settings asked for from elsewhere (the mail sidebar's account menu): the
    // account window on that account, in any section; the request is set back at once. The
    // window writes its edits when it closes or switches accounts.
    Connections {
        target: AppContext.model.commands
        function onSettingsPresentManageAccountIdChanged() {
            const id = AppContext.model.commands.settingsPresentManageAccountId
            if (id.length === 0) return
            AppContext.model.commands.settingsPresentManageAccountId = ""
            manageAccountsSheet.present(id)
        }
    }
    Popup {
        id: manageAccountsSheet
        objectName: "manageAccountsSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        width: Math.max(820, Math.min(parent ? parent.width - 40 : 820, 900))
        height: Math.max(680, Math.min(parent ? parent.height - 40 : 680, 760))
        padding: 0
        function present(id) {
            if (opened && manageAccountsLoader.item) {
                manageAccountsLoader.item.form.selectedAccountId = id
                return
            }
            manageAccountsLoader.setSource("qrc:/TovrinMail/Accounts/AccountManagementView.qml", { "accountId": id })
            open()
        }
        onClosed: manageAccountsLoader.source = ""
        contentItem: Loader {
            id: manageAccountsLoader
            objectName: "manageAccountsLoader"
        }
        Connections {
            target: manageAccountsLoader.item
            ignoreUnknownSignals: true
            function onDismissed() { manageAccountsSheet.close() }
        }
    }

    // First start: with no account in the profile when start-up finishes, the add-account wizard
    // opens over the window, once; later (the last account removed, the wizard closed) the
    // empty states' "Add an account…" buttons open the same sheet.
    property bool firstStartWizardOffered: false
    onNormalStateChanged: {
        if (!normalState || firstStartWizardOffered) return
        firstStartWizardOffered = true
        if (AppContext.model.accounts.accountCount === 0) addAccountSheet.present()
    }
    Connections {
        target: AppContext
        function onAddAccountRequested() { addAccountSheet.present() }
    }
    // Questions of the layers above the shell (an Exchange autodiscover redirect to another
    // server), made when first asked.
    Loader {
        id: questionLoader
        objectName: "questionLoader"
    }
    Connections {
        target: AppContext.windows
        // The same file again leaves the one made as it is.
        function onSheetRequested(file) { questionLoader.source = file }
    }
    Popup {
        id: addAccountSheet
        objectName: "addAccountSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        width: Math.max(720, Math.min(parent ? parent.width - 40 : 720, 820))
        height: Math.max(520, Math.min(parent ? parent.height - 40 : 520, 620))
        padding: 0
        // A fresh wizard each time it opens.
        function present() {
            if (opened) return
            addAccountLoader.setSource("qrc:/TovrinMail/Accounts/AccountSetupWizardView.qml")
            open()
        }
        onClosed: addAccountLoader.source = ""
        contentItem: Loader {
            id: addAccountLoader
            objectName: "addAccountWizardLoader"
        }
        Connections {
            target: addAccountLoader.item
            ignoreUnknownSignals: true
            function onDismissed() { addAccountSheet.close() }
        }
    }
}
