// The inline composer of the mail window's reading pane: shown, over the reader, while the
// compose host holds one.
import QtQuick
import TovrinMail.Compose

Item {
    id: slot
    objectName: "inlineComposeSlot"
    readonly property bool holdsComposer: ComposeHost !== null && ComposeHost.inlineComposer !== null
    visible: holdsComposer
    // By its path, so the composer's files load with the first inline composer, not with the window.
    Loader {
        id: editor
        anchors.fill: parent
        // Kept while the mail section is hidden (another section shown): made again on the way
        // back, the view lost the rich editor's caret, its undo steps and keys not yet reported.
        readonly property bool wanted: slot.holdsComposer
        onWantedChanged: show()
        Component.onCompleted: show()
        function show() {
            if (wanted)
                setSource("qrc:/TovrinMail/Compose/ComposeEditorView.qml", { "composer": ComposeHost.inlineComposer })
            else
                source = ""
        }
        onLoaded: item.composer = Qt.binding(() => ComposeHost.inlineComposer)
    }
}
