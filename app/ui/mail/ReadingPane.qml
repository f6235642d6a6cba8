// The mail window's reading pane: the reader module's view (loaded by its path, the mail views
// do not import it) showing the message the list has selected.
import QtQuick
import QtQuick.Controls
import TovrinMail.Mail

Item {
    id: pane
    objectName: "readingPane"
    Loader {
        id: reader
        objectName: "messageReaderLoader"
        anchors.fill: parent
        source: "qrc:/TovrinMail/Reader/MessageReaderView.qml"
        onLoaded: item.messageKey = Qt.binding(() => MailView.list.selectedMessageId)
    }
    Label {
        visible: reader.status !== Loader.Ready
        anchors.centerIn: parent
        text: "No message selected"
        color: palette.placeholderText
    }
}
