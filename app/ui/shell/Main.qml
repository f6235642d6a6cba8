// The main window: the product's name over an empty mail layout (mailboxes, message list,
// reader). Binds to nothing yet; the views arrive with their own screens.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    id: window
    objectName: "mainWindow"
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
            Label {
                objectName: "productName"
                text: window.title
                font.bold: true
                font.pixelSize: 16
                Layout.fillWidth: true
            }
        }
    }

    SplitView {
        objectName: "mailLayout"
        anchors.fill: parent
        orientation: Qt.Horizontal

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
