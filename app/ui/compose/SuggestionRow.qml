// One address entry of a suggestion list or of the picker: the account's dot, the name, the
// address when there is one, and where it came from. Clicking chooses it.
import QtQuick
import QtQuick.Controls

ItemDelegate {
    id: delegate
    property var entry
    signal chosen()
    topPadding: 4
    bottomPadding: 4
    // A click chooses without taking focus from the field being typed in.
    focusPolicy: Qt.NoFocus
    onClicked: chosen()
    // Positioners, not layouts: rows come and go with every keystroke, and a layout whose row was
    // being deleted could still place it.
    contentItem: Item {
        implicitWidth: info.implicitWidth + 6 + sourceLabel.implicitWidth
        implicitHeight: Math.max(info.implicitHeight, sourceLabel.implicitHeight)
        Row {
            id: info
            spacing: 6
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                visible: delegate.entry.hasAccount
                anchors.verticalCenter: parent.verticalCenter
                width: 7
                height: 7
                radius: 3.5
                color: delegate.entry.accountColor.length > 0 ? delegate.entry.accountColor : palette.highlight
            }
            Column {
                spacing: 2
                Label { textFormat: Text.PlainText; text: delegate.entry.displayName }
                Label {
                    textFormat: Text.PlainText
                    visible: delegate.entry.email.length > 0
                    text: delegate.entry.email
                    font.pixelSize: 11
                    color: palette.placeholderText
                }
            }
        }
        Label {
            id: sourceLabel
            textFormat: Text.PlainText
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(implicitWidth, parent.width - info.width - 6))
            text: delegate.entry.source
            font.pixelSize: 10
            color: palette.placeholderText
            elide: Text.ElideRight
        }
    }
}
