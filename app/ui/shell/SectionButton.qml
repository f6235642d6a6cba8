// A toolbar button that switches the main window to one section; the visible section's button
// sits on a tinted rounded background.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

AbstractButton {
    id: button
    required property string section
    property bool iconOnly: true
    readonly property bool selected: AppContext.model.shell.selectedSection === section
    readonly property var symbols: ({ "Mail": "\u2709", "Calendar": "\u25A6", "Reminders": "\u2611",
                                      "Contacts": "\u263A", "Settings": "\u2699" })

    objectName: "sectionButton:" + section
    horizontalPadding: 4
    verticalPadding: 3
    text: section
    hoverEnabled: true
    Accessible.name: section
    Accessible.description: helpText
    readonly property string helpText: AppContext.toolbarHelpText(section)
    ToolTip.visible: hovered && AppContext.hoverTipText(section).length > 0
    ToolTip.text: AppContext.hoverTipText(section)
    ToolTip.delay: 600

    onClicked: AppContext.model.shell.selectedSection = section

    contentItem: Row {
        spacing: 4
        Label {
            textFormat: Text.PlainText
            text: button.symbols[button.section] || ""
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            textFormat: Text.PlainText
            visible: !button.iconOnly
            text: button.section
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        objectName: "sectionButtonHighlight"
        radius: 6
        visible: button.selected
        color: Qt.rgba(button.palette.highlight.r, button.palette.highlight.g, button.palette.highlight.b, 0.22)
    }
}
