// The mail window's reading pane: the reader module's view (loaded by its path, the mail views
// do not import it) showing the message the list has selected. The reader is made at the first
// selection and off the frame (the list's first rows are drawn without waiting for it): until
// then the pane shows the reader's own empty text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Mail

Item {
    id: pane
    objectName: "readingPane"
    // Latched: once made, the reader stays (its empty text shows while nothing is selected).
    property bool readerWanted: MailView.list.selectedMessageId !== ""
    onReaderWantedChanged: if (readerWanted) readerWanted = true
    Loader {
        id: reader
        objectName: "messageReaderLoader"
        anchors.fill: parent
        active: pane.readerWanted
        asynchronous: true
        source: "qrc:/TovrinMail/Reader/MessageReaderView.qml"
        onLoaded: item.messageKey = Qt.binding(() => MailView.list.selectedMessageId)
    }
    // As the reader shows it with nothing selected (over the layout's own placeholder).
    Rectangle {
        objectName: "readingPanePlaceholder"
        visible: reader.status !== Loader.Ready
        anchors.fill: parent
        color: palette.window
        // Blank while the reader is being made for a selected message.
        ColumnLayout {
            visible: reader.status !== Loader.Loading
            anchors.centerIn: parent
            Label {
                Layout.alignment: Qt.AlignHCenter
                textFormat: Text.PlainText
                text: "No message selected"
                font.pixelSize: 17
                font.bold: true
                color: palette.placeholderText
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                textFormat: Text.PlainText
                text: "Pick a message to view details."
                color: palette.placeholderText
            }
        }
    }
}
