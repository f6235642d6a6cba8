// The composer: top bar (title, Cancel, Pop out, Send), a failed send's error, the question asked
// when closing could not save, the outbound advisory, the field rows, the body editor and the
// recipient domain strip, over one composer state. Nothing above a field appears while the user
// types (the error comes with a press of Send and goes with the next).
// Files dropped anywhere on it are attached. Everything it shows comes from the state object;
// it never reaches the model or the store itself.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Compose
import TovrinMail.Shell

Pane {
    id: view
    objectName: "composeEditorView"
    required property ComposeEditorState composer
    padding: 0
    background: Rectangle { color: palette.window }

    readonly property bool meeting: composer.isMeetingInvite
    // With the keyboard in it, Escape is the composer's (its picker, its suggestion list, then
    // itself), also while a due reminder shows in the window.
    readonly property bool keepsEscape: view.visible && !view.composer.isSending && !view.composer.closing

    // Only while shown: the inline composer stays loaded behind another section.
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: view.visible && !view.composer.isSending
        onActivated: view.composer.send()
    }
    Shortcut {
        sequences: [StandardKey.Cancel]
        // A due reminder shown in the main window takes Escape while the keyboard is elsewhere
        // (two enabled Escapes fire neither).
        enabled: view.keepsEscape && !(view.Window.window && view.Window.window.remindersClaimEscape === true)
        onActivated: {
            // An open picker or suggestion list goes first; then the composer closes (saving its draft).
            if (view.composer.pickerOpen) {
                view.composer.closePicker()
                return
            }
            const rows = [toRow, ccRow, bccRow, roomRow]
            for (let i = 0; i < rows.length; ++i) {
                if (rows[i].suggestionsShown) {
                    rows[i].hideSuggestions()
                    return
                }
            }
            if (view.composer.closePrompt.length > 0) view.composer.keepEditing()
            else view.composer.cancel()
        }
    }

    // Typing goes somewhere at once: To while it is empty, else the body above any quote.
    function focusFirstField() {
        if (view.composer.to.length === 0 || view.meeting) toRow.focusField()
        else if (bodyLoader.item && bodyLoader.item.focusBody) bodyLoader.item.focusBody()
        else toRow.focusField()
    }
    Component.onCompleted: Qt.callLater(view.focusFirstField)
    // The inline slot keeps its view when another composer takes its place.
    onComposerChanged: if (view.composer) Qt.callLater(view.focusFirstField)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "composeTopBar"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 16
            Layout.bottomMargin: 8
            spacing: 10
            Label {
                textFormat: Text.PlainText
                objectName: "composeTitle"
                text: view.composer.headerTitle
                font.bold: true
                font.pixelSize: 15
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "composeSavingDraft"
                visible: view.composer.closing
                text: "Saving draft\u2026"
                color: palette.placeholderText
            }
            Button {
                objectName: "composeCancel"
                text: "Cancel"
                enabled: !view.composer.isSending && !view.composer.closing
                onClicked: view.composer.cancel()
            }
            Button {
                objectName: "composePopOut"
                visible: !view.composer.isPopOut
                text: "Pop out"
                enabled: !view.composer.isSending && !view.composer.closing
                onClicked: view.composer.popOut()
            }
            Button {
                objectName: "composeSend"
                text: view.composer.sendButtonTitle
                highlighted: true
                enabled: !view.composer.isSending && !view.composer.closing
                ToolTip.text: "Send (Ctrl+Return)"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                onClicked: view.composer.send()
            }
        }

        // A send that failed (the server's refusal in its own words), under the Send button where
        // the person looks, whatever the form below is scrolled to; it stays until the next send.
        Rectangle {
            objectName: "composeErrorBox"
            visible: view.composer.errorText.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            implicitHeight: errorLabel.implicitHeight + 16
            radius: 8
            color: Qt.rgba(0.85, 0, 0.08, 0.10)
            Label {
                id: errorLabel
                textFormat: Text.PlainText
                objectName: "composeError"
                anchors.fill: parent
                anchors.margins: 8
                text: view.composer.errorText
                color: AlertColour.on(palette)
                wrapMode: Text.Wrap
            }
        }

        // Closing could not save the draft: the user decides; nothing is dropped unasked.
        Rectangle {
            objectName: "closePrompt"
            visible: view.composer.closePrompt.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            implicitHeight: promptColumn.implicitHeight + 24
            radius: 8
            color: Qt.rgba(0.85, 0, 0.08, 0.10)
            ColumnLayout {
                id: promptColumn
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8
                Label {
                    textFormat: Text.PlainText
                    objectName: "closePromptText"
                    Layout.fillWidth: true
                    text: view.composer.closePrompt
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    spacing: 12
                    Button {
                        objectName: "closePromptSave"
                        visible: view.composer.closePromptCanSave
                        text: "Save draft"
                        onClicked: view.composer.saveDraftAndClose()
                    }
                    Button {
                        objectName: "closePromptDiscard"
                        text: "Discard"
                        onClicked: view.composer.discardAndClose()
                    }
                    Button {
                        objectName: "closePromptKeep"
                        text: "Keep editing"
                        highlighted: true
                        onClicked: view.composer.keepEditing()
                    }
                }
            }
        }

        ScrollView {
            id: scroller
            objectName: "composeScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            ColumnLayout {
                width: scroller.availableWidth - 32
                x: 16
                spacing: 12

                // The outbound advisory: the send stopped once; the user decides.
                Rectangle {
                    objectName: "outboundCallout"
                    visible: view.composer.outboundSecurityBanner.length > 0
                    Layout.fillWidth: true
                    implicitHeight: calloutColumn.implicitHeight + 24
                    radius: 8
                    color: Qt.rgba(1, 0.55, 0, 0.14)
                    ColumnLayout {
                        id: calloutColumn
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 8
                        Label {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: view.composer.outboundSecurityBanner
                            wrapMode: Text.Wrap
                        }
                        RowLayout {
                            spacing: 12
                            Button {
                                objectName: "sendAnyway"
                                text: "Send anyway"
                                onClicked: view.composer.sendAnyway()
                            }
                            Button {
                                objectName: "dismissAdvisory"
                                text: "Dismiss"
                                onClicked: view.composer.dismissAdvisory()
                            }
                        }
                    }
                }

                GridLayout {
                    objectName: "composeFields"
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 8

                    FieldLabel { visible: fromPicker.visible; text: "From" }
                    ComboBox {
                        id: fromPicker
                        objectName: "fromPicker"
                        visible: view.composer.fromVisible
                        enabled: view.composer.fromEnabled
                        Layout.fillWidth: true
                        model: view.composer.fromAccounts
                        textRole: "label"
                        valueRole: "id"
                        // Read again once the list is filled: before that no value is found.
                        currentIndex: count > 0 ? indexOfValue(view.composer.fromAccountId) : -1
                        onActivated: view.composer.fromAccountId = currentValue
                    }

                    PickerLabel {
                        objectName: "toPicker"
                        label: view.meeting ? "Required" : "To"
                        onPick: view.composer.openPicker("to")
                    }
                    AddressRow {
                        id: toRow
                        composer: view.composer
                        rowName: "to"
                        placeholderText: view.meeting ? "required attendees" : "name@example.com, \u2026"
                        text: view.composer.to
                        suggestions: view.composer.toSuggestions
                        onEdited: (text) => view.composer.to = text
                    }
                    PickerLabel {
                        objectName: "ccPicker"
                        label: view.meeting ? "Optional" : "Cc"
                        onPick: view.composer.openPicker("cc")
                    }
                    AddressRow {
                        id: ccRow
                        composer: view.composer
                        rowName: "cc"
                        placeholderText: view.meeting ? "optional attendees" : "optional"
                        text: view.composer.cc
                        suggestions: view.composer.ccSuggestions
                        onEdited: (text) => view.composer.cc = text
                    }
                    PickerLabel {
                        objectName: "bccPicker"
                        visible: !view.meeting
                        label: "Bcc"
                        onPick: view.composer.openPicker("bcc")
                    }
                    AddressRow {
                        id: bccRow
                        visible: !view.meeting
                        composer: view.composer
                        rowName: "bcc"
                        placeholderText: "optional"
                        text: view.composer.bcc
                        suggestions: view.composer.bccSuggestions
                        onEdited: (text) => view.composer.bcc = text
                    }

                    FieldLabel { text: "Subject" }
                    AddressField {
                        objectName: "subjectField"
                        placeholderText: "Subject"
                        text: view.composer.subject
                        onTextEdited: view.composer.subject = text
                    }

                    FieldLabel { text: "Format" }
                    Switch {
                        objectName: "htmlSwitch"
                        text: "Rich text (HTML)"
                        checked: view.composer.isHtmlEnabled
                        onToggled: view.composer.isHtmlEnabled = checked
                    }

                    FieldLabel { text: "Attachments" }
                    AttachmentsRow {
                        composer: view.composer
                        Layout.fillWidth: true
                    }

                    FieldLabel { visible: view.meeting; text: "Starts" }
                    DateTimeField {
                        objectName: "meetingStartField"
                        visible: view.meeting
                        value: view.composer.meetingStart
                        onPicked: (when) => view.composer.meetingStart = when
                    }
                    FieldLabel { visible: view.meeting; text: "Ends" }
                    DateTimeField {
                        objectName: "meetingEndField"
                        visible: view.meeting
                        value: view.composer.meetingEnd
                        onPicked: (when) => view.composer.meetingEnd = when
                    }
                    FieldLabel { visible: view.meeting; text: "Availability" }
                    ColumnLayout {
                        objectName: "availability"
                        visible: view.meeting
                        Layout.fillWidth: true
                        spacing: 6
                        Label {
                            visible: view.composer.freeBusyRows.length === 0
                            text: "Add attendees to see availability"
                            font.pixelSize: 11
                            color: palette.placeholderText
                        }
                        // The attendees' busy times around the meeting; dragging the slot on the
                        // first row moves the meeting, its edges change the start or the end.
                        FreeBusyTimeline {
                            objectName: "availabilityTimeline"
                            editor: view.composer
                            visible: view.composer.freeBusyRows.length > 0
                            Layout.fillWidth: true
                            Layout.preferredHeight: 26 + view.composer.freeBusyRows.length * (rowHeight + 2)
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "conflictLine"
                            visible: view.composer.conflictText.length > 0
                            Layout.fillWidth: true
                            text: view.composer.conflictText
                            wrapMode: Text.Wrap
                            font.pixelSize: 11
                            color: palette.placeholderText
                            Accessible.name: text.replace("May conflict with: ", "May conflict with ").replace(" (from last availability check).", " based on last availability check")
                        }
                    }
                    FieldLabel { visible: view.meeting; text: "Location" }
                    ColumnLayout {
                        visible: view.meeting
                        Layout.fillWidth: true
                        spacing: 4
                        TextField {
                            objectName: "meetingLocationField"
                            Layout.fillWidth: true
                            placeholderText: "Room name, address, or video link"
                            text: view.composer.meetingLocation
                            onTextEdited: view.composer.meetingLocation = text
                        }
                        Label {
                            text: "Appears as the event location in calendar apps."
                            font.pixelSize: 11
                            color: palette.placeholderText
                        }
                    }
                    FieldLabel { visible: onlineRow.visible; text: "Online" }
                    ColumnLayout {
                        id: onlineRow
                        objectName: "onlineRow"
                        visible: view.meeting && (view.composer.zoomAvailable || view.composer.teamsAvailable)
                        Layout.fillWidth: true
                        spacing: 4
                        OnlineMeetingLine {
                            visible: view.composer.zoomAvailable
                            objectName: "zoomLine"
                            title: "Zoom Meeting"
                            checked: view.composer.includeZoom
                            creating: view.composer.zoomCreating
                            creatingText: "Creating Zoom meeting\u2026"
                            joinUrl: view.composer.zoomJoinUrl
                            error: view.composer.zoomError
                            linkColor: AlertColour.success(palette)
                            onToggled: (on) => view.composer.includeZoom = on
                        }
                        OnlineMeetingLine {
                            visible: view.composer.teamsAvailable
                            objectName: "teamsLine"
                            title: "Teams Meeting"
                            checked: view.composer.includeTeams
                            creating: view.composer.teamsCreating
                            creatingText: "Creating Teams meeting\u2026"
                            joinUrl: view.composer.teamsJoinUrl
                            error: view.composer.teamsError
                            linkColor: AlertColour.accent(palette)
                            onToggled: (on) => view.composer.includeTeams = on
                        }
                        Label {
                            visible: !view.composer.includeZoom && !view.composer.includeTeams
                            text: "An online meeting link will be created when enabled."
                            font.pixelSize: 11
                            color: palette.placeholderText
                        }
                    }
                    FieldLabel { visible: view.meeting; text: "Room calendar" }
                    AddressRow {
                        id: roomRow
                        visible: view.meeting
                        composer: view.composer
                        rowName: "room"
                        placeholderText: "room@example.com (optional)"
                        text: view.composer.meetingRoom
                        suggestions: view.composer.roomSuggestions
                        caption: "If your organization uses resource mailboxes, add the room\u2019s email so the server can book it."
                        onEdited: (text) => view.composer.meetingRoom = text
                    }
                    FieldLabel { visible: view.meeting; text: "Repeat" }
                    ComboBox {
                        objectName: "repeatPicker"
                        visible: view.meeting
                        model: view.composer.recurrenceLabels
                        currentIndex: view.composer.meetingRecurrence
                        onActivated: (index) => view.composer.meetingRecurrence = index
                    }
                }

                Rectangle {
                    objectName: "composeBody"
                    Layout.fillWidth: true
                    implicitHeight: Math.max(260, bodyLoader.implicitHeight)
                    radius: 6
                    color: palette.base
                    border.width: 1
                    border.color: Qt.rgba(0.5, 0.5, 0.5, 0.25)
                    Loader {
                        id: bodyLoader
                        anchors.fill: parent
                        anchors.margins: 1
                        sourceComponent: !view.composer.isHtmlEnabled ? plainEditor
                                         : view.composer.htmlEditorAvailable ? htmlEditor : htmlNotice
                    }
                }

                // Recipients outside the sending account's registrable domain: under the body, so its
                // coming and going never moves a field.
                Rectangle {
                    objectName: "domainStrip"
                    visible: view.composer.domainWarnings.length > 0
                    Layout.fillWidth: true
                    implicitHeight: stripColumn.implicitHeight + 20
                    radius: 8
                    color: Qt.rgba(1, 0.85, 0, 0.12)
                    ColumnLayout {
                        id: stripColumn
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 6
                        Label {
                            text: "Recipient domains (advisory)"
                            font.bold: true
                        }
                        // One text, not a row per warning: the list is given again with every
                        // keystroke, and rows made and dropped in the layout while it placed them
                        // crashed it.
                        Label {
                            objectName: "domainWarnings"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: view.composer.domainWarnings.join("\n")
                            wrapMode: Text.Wrap
                            font.pixelSize: 11
                            color: palette.placeholderText
                        }
                    }
                }

                Item { Layout.preferredHeight: 4 }
            }
        }
    }

    Component {
        id: plainEditor
        PlainBodyEditor {
            composer: view.composer
        }
    }
    Component {
        id: htmlEditor
        Loader {
            // The web editor lives in its own file so a host without the web engine still loads
            // the rest of the composer.
            objectName: "htmlEditorLoader"
            source: "qrc:/TovrinMail/Compose/ComposeHtmlEditor.qml"
            // Bound: the inline slot's view stays when another composer takes its place.
            onLoaded: item.composer = Qt.binding(() => view.composer)
            function focusBody() { if (item) item.focusBody() }
        }
    }
    Component {
        id: htmlNotice
        Item {
            implicitHeight: 120
            Label {
                objectName: "htmlNotice"
                anchors.fill: parent
                padding: 8
                verticalAlignment: Text.AlignTop
                text: "Select a sending account before using rich HTML (needed for privacy policies)."
                color: palette.placeholderText
                wrapMode: Text.Wrap
            }
        }
    }

    AddressPickerSheet {
        composer: view.composer
    }

    // Files dragged anywhere over the composer: the highlight, then the attachments.
    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => view.composer.dropTargeted = drag.hasUrls
        onExited: view.composer.dropTargeted = false
        onDropped: (drop) => {
            if (view.composer.handleDrop(drop.urls))
                drop.accept(Qt.CopyAction)
        }
    }
    Rectangle {
        objectName: "dropHighlight"
        anchors.fill: parent
        visible: view.composer.dropTargeted
        color: Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.06)
        border.width: 2
        border.color: Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.9)
        radius: 10
    }
}
