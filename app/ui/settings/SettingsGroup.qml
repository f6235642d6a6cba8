// One collapsible group of the Settings form: a header that opens and closes it and the content
// loaded from its path only while open. Every group starts closed.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

ColumnLayout {
    id: group
    property string title
    property url source
    property bool expanded: false
    objectName: "settingsGroup:" + title
    spacing: 6

    ItemDelegate {
        objectName: "settingsGroupHeader:" + group.title
        Layout.fillWidth: true
        text: group.title
        font.bold: true
        // Written as it is: a button's own label would take "&" as a shortcut marker.
        contentItem: Label {
            text: parent.text
            font: parent.font
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            leftPadding: 20
            IconImage {
                objectName: "disclosure"
                anchors.verticalCenter: parent.verticalCenter
                name: group.expanded ? "pan-down" : "pan-end"
                source: group.expanded ? "qrc:/TovrinMail/Shell/icons/pan-down.svg" : "qrc:/TovrinMail/Shell/icons/pan-end.svg"
                sourceSize: Qt.size(12, 12)
                color: palette.text
            }
        }
        onClicked: group.expanded = !group.expanded
    }
    Loader {
        objectName: "settingsGroupContent:" + group.title
        active: group.expanded
        visible: active
        source: group.source
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 12
    }
}
