// A composer in its own window, keyed by the id of a session registered with the window
// manager. A value that names no session (never registered, or closed) shows "No draft".
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

ThemedWindow {
    id: window
    objectName: "composeWindow"
    required property string value
    readonly property var registry: AppContext.windows.registry
    readonly property bool hasSession: registry.revision >= 0 && registry.hasPopOutSession(value)
    title: "Compose"
    width: 760
    height: 620
    opacity: Math.max(0.25, Math.min(1, AppContext.appearance.windowOpacity))
    menuBar: AppMenuBar {}

    // The composer registered under this window's value (the compose views' module, loaded by
    // its path: the shell does not import it).
    Loader {
        objectName: "composeContent"
        anchors.fill: parent
        visible: window.hasSession
        active: window.hasSession
        source: "qrc:/TovrinMail/Compose/ComposePopOut.qml"
        onLoaded: item.value = window.value
    }
    PlaceholderView {
        objectName: "noDraft"
        anchors.fill: parent
        visible: !window.hasSession
        title: "No draft"
    }
}
