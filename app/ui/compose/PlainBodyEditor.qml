// The plain-text body editor: edits the session's plain body; files dropped on the text are
// attached, never inserted.
import QtQuick
import QtQuick.Controls
import TovrinMail.Compose

ScrollView {
    id: editor
    objectName: "plainBodyEditor"
    required property ComposeEditorState composer
    implicitHeight: Math.max(260, area.implicitHeight)

    // The caret starts at the top, above a quote or signature.
    function focusBody() {
        area.cursorPosition = 0
        area.forceActiveFocus()
    }

    TextArea {
        id: area
        objectName: "plainBodyText"
        text: editor.composer.bodyText
        wrapMode: TextEdit.Wrap
        selectByMouse: true
        background: null
        onTextChanged: if (text !== editor.composer.bodyText) editor.composer.bodyText = text
        Component.onCompleted: cursorPosition = 0
        DropArea {
            anchors.fill: parent
            keys: ["text/uri-list"]
            onDropped: (drop) => {
                if (editor.composer.handleDrop(drop.urls))
                    drop.accept(Qt.CopyAction)
            }
        }
    }
}
