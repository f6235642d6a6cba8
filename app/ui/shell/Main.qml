// The main window: the product's name over the main column. The column shows "Loading…" until
// start-up has finished, then the store-unavailable view when the database could not be opened,
// else the error banner over the mail layout (mailboxes, message list, reader). Reads the
// application model only through AppContext.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    readonly property var shell: AppContext.model.shell
    width: 1200
    height: 760
    minimumWidth: 720
    minimumHeight: 480
    visible: true
    title: "Tovrin Mail"

    header: ToolBar {
        objectName: "toolbar"
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            Label {
                objectName: "productName"
                text: window.title
                font.bold: true
                font.pixelSize: 16
                Layout.fillWidth: true
            }
        }
    }

    readonly property bool storeUnavailable: !shell.isMailStoreAvailable && shell.mailStoreUnavailableReason.length > 0

    ColumnLayout {
        objectName: "loadingView"
        visible: !window.shell.isBootstrapped
        anchors.centerIn: parent
        width: parent.width
        BusyIndicator {
            running: parent.visible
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

        StoreUnavailableView {
            visible: window.storeUnavailable
            reason: window.shell.mailStoreUnavailableReason
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        // No banner in the Calendar section.
        ErrorBanner {
            allowed: !window.storeUnavailable && window.shell.selectedSection !== "Calendar"
            Layout.fillWidth: true
        }

        // Kept in the window (hidden, not removed) so its view state survives section switches.
        SplitView {
            objectName: "mailLayout"
            visible: !window.storeUnavailable && window.shell.selectedSection === "Mail"
            orientation: Qt.Horizontal
            Layout.fillWidth: true
            Layout.fillHeight: true

            Pane {
                objectName: "mailboxPane"
                SplitView.preferredWidth: 220
                SplitView.minimumWidth: 160
                background: Rectangle { color: palette.alternateBase }
                Label {
                    text: "Mailboxes"
                    font.bold: true
                }
            }

            Pane {
                objectName: "messageListPane"
                SplitView.preferredWidth: 380
                SplitView.minimumWidth: 240
                background: Rectangle { color: palette.base }
                Label {
                    anchors.centerIn: parent
                    text: "No messages"
                    color: palette.placeholderText
                }
            }

            Pane {
                objectName: "readerPane"
                SplitView.fillWidth: true
                background: Rectangle { color: palette.window }
                Label {
                    anchors.centerIn: parent
                    text: "No message selected"
                    color: palette.placeholderText
                }
            }
        }
    }
}
