// A section title of the mailbox sidebar.
import QtQuick
import QtQuick.Controls

Label {
    leftPadding: 10
    topPadding: 8
    bottomPadding: 4
    font.pixelSize: 11
    font.bold: true
    color: palette.placeholderText
}
