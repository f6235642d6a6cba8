// One message in its own window, keyed by a window token (not the message id) registered with
// the window manager. Without a value it says "No message"; for a token that names no message,
// that the message is unavailable and why that may be.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

ThemedWindow {
    id: window
    objectName: "messageWindow"
    required property string value
    readonly property var registry: AppContext.windows.registry
    readonly property bool hasMessage: value.length > 0 && registry.revision >= 0 && registry.hasPopOutMessage(value)
    title: "Message"
    width: 820
    height: 680
    opacity: Math.max(0.25, Math.min(1, AppContext.appearance.windowOpacity))
    menuBar: AppMenuBar {}

    // The reader module's view, loaded by its path (the shell does not import it).
    Item {
        objectName: "messageContent"
        anchors.fill: parent
        visible: window.hasMessage
        Loader {
            objectName: "messageReaderLoader"
            anchors.fill: parent
            active: window.hasMessage
            // The token is given at creation: set afterwards, the toolbar kept the reading pane's
            // layout (no "Close", a gap where "Pop out" was).
            Component.onCompleted: setSource("qrc:/TovrinMail/Reader/MessageReaderView.qml", { popOutToken: window.value })
            onLoaded: {
                // The view goes when the window's token does (after Delete): the title falls back.
                window.title = Qt.binding(() => item && item.reader.subject.length > 0 ? item.reader.subject : "Message")
            }
        }
    }
    // Opened without a value: nothing to look up.
    Label {
        objectName: "noValue"
        anchors.fill: parent
        visible: window.value.length === 0
        text: "No message"
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    PlaceholderView {
        objectName: "noMessage"
        anchors.fill: parent
        visible: !window.hasMessage && window.value.length > 0
        title: "Message unavailable"
        subtitle: "This message may have been deleted or moved."
    }
}
