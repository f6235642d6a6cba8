// A composer in its own window, keyed by the id of a session registered with the window
// manager. A value that names no session (never registered, or closed) shows "No draft".
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

ApplicationWindow {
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

    // The composer view of a later feature goes here.
    Item {
        objectName: "composeContent"
        anchors.fill: parent
        visible: window.hasSession
    }
    PlaceholderView {
        objectName: "noDraft"
        anchors.fill: parent
        visible: !window.hasSession
        title: "No draft"
    }
}
