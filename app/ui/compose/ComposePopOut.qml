// The content of a "compose" window: the composer registered under the window's value.
import QtQuick
import TovrinMail.Compose

Item {
    id: slot
    objectName: "popOutComposeSlot"
    property string value
    readonly property ComposeEditorState composer: ComposeHost !== null && ComposeHost.popOutCount >= 0
                                                   ? ComposeHost.popOutComposer(value) : null
    Loader {
        anchors.fill: parent
        active: slot.composer !== null
        sourceComponent: ComposeEditorView {
            composer: slot.composer
        }
    }
}
