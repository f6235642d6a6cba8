// One address entry of a suggestion list or of the picker: the account's dot, the name, the
// address when there is one, and where it came from. Clicking chooses it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ItemDelegate {
    id: delegate
    property var entry
    signal chosen()
    topPadding: 4
    bottomPadding: 4
    // A click chooses without taking focus from the field being typed in.
    focusPolicy: Qt.NoFocus
    onClicked: chosen()
    contentItem: RowLayout {
        spacing: 6
        Rectangle {
            visible: delegate.entry.hasAccount
            width: 7
            height: 7
            radius: 3.5
            color: delegate.entry.accountColor.length > 0 ? delegate.entry.accountColor : palette.highlight
        }
        ColumnLayout {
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
        Item { Layout.fillWidth: true }
        Label {
            textFormat: Text.PlainText
            text: delegate.entry.source
            font.pixelSize: 10
            color: palette.placeholderText
            elide: Text.ElideRight
        }
    }
}
