// The inline composer of the mail window's reading pane: shown, over the reader, while the
// compose host holds one.
import QtQuick
import TovrinMail.Compose

Item {
    id: slot
    objectName: "inlineComposeSlot"
    visible: ComposeHost !== null && ComposeHost.inlineComposer !== null
    Loader {
        anchors.fill: parent
        active: slot.visible
        sourceComponent: ComposeEditorView {
            composer: ComposeHost.inlineComposer
        }
    }
}
